import {
  useEffect,
  useRef,
  useState,
  type ChangeEvent,
  type ClipboardEvent,
  type KeyboardEvent,
} from "react";
import { Mic, Paperclip, Pencil, Reply, Send, Smile, X } from "lucide-react";
import { announce } from "../controls/LiveAnnouncer";
import { useEscape } from "../controls/keyboard";
import { clipboardFiles, hostPresent, pickFiles } from "../platform/files";
import { EmojiPicker } from "./EmojiPicker";
import { UploadProgress } from "./UploadProgress";
import { matchingTemplates, slashMenuShown, type QuickTemplate } from "./quickTemplates";
import { p2pAttachText, quickEmoji, type ComposerActions, type ComposerState } from "./useComposer";
import "./composer.css";

export interface ComposerProps {
  state: ComposerState;
  actions: ComposerActions;
  /** The current conversation is one of the service and the session has a token. */
  canUpload: boolean;
  templates: readonly QuickTemplate[];
}

/** An input method's Enter confirms the composed text; it is no request to send. */
function isComposing(event: KeyboardEvent): boolean {
  return event.nativeEvent.isComposing || event.keyCode === 229;
}

/** A paste of text: the field takes it as it always has. */
function pastesText(data: DataTransfer): boolean {
  return data.types.includes("text/plain") || data.getData("text/plain") !== "";
}

/**
 * Files copied in a file manager come as a list of addresses (often with the same addresses as
 * text); a copied link may look the same. Only the host can tell them apart.
 */
const mayHoldFiles = (data: DataTransfer) => data.types.includes("text/uri-list");

const slashMenuId = "tg-slash-menu";
const optionId = (index: number) => `tg-slash-option-${index}`;

/** The template menu: a listbox that the composer field drives with the arrow keys. */
function SlashMenu({
  shown,
  active,
  onChoose,
  onDismiss,
}: {
  shown: readonly QuickTemplate[];
  active: number;
  onChoose: (template: QuickTemplate) => void;
  onDismiss: () => void;
}) {
  useEscape(onDismiss);
  return (
    <div className="tg-slash-menu" id={slashMenuId} role="listbox" aria-label="Шаблоны">
      {shown.map((template, index) => (
        <div
          key={template.cmd}
          id={optionId(index)}
          role="option"
          aria-selected={index === active}
          className={index === active ? "tg-slash-item active" : "tg-slash-item"}
          // The field keeps focus while the pointer chooses, so typing goes on where it was.
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => onChoose(template)}
        >
          <span className="tg-slash-head">
            {template.cmd} — {template.title}
          </span>
          <span className="tg-slash-text">{template.text}</span>
        </div>
      ))}
    </div>
  );
}

/** Which template the arrow keys have marked, for the text it was marked in. */
interface MenuCursor {
  text: string;
  index: number;
}

/** The error line, the edit and reply previews and the composer row, with its floating menus. */
export function Composer({ state, actions, canUpload, templates }: ComposerProps) {
  const fileInput = useRef<HTMLInputElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const { text, reply, edit, voice, uploading, upload, chatError, pickerOpen } = state;
  const [dismissedFor, setDismissedFor] = useState<string | null>(null);
  const [cursor, setCursor] = useState<MenuCursor | null>(null);
  const [templateChosen, setTemplateChosen] = useState(0);

  const menuShown = slashMenuShown(text) && dismissedFor !== text;
  const shown = menuShown ? matchingTemplates(templates, text) : [];
  // Typing moves the menu on to other templates: the mark starts afresh.
  const active = cursor !== null && cursor.text === text ? cursor.index : -1;

  // Starting a reply or an edit, or choosing a template, means typing next: the field takes
  // focus with the caret after the text, wherever the pointer chose the action. Only these starts
  // move focus; a reply or edit that ends leaves it where it is.
  const started = useRef({ reply, edit, templateChosen });
  useEffect(() => {
    const before = started.current;
    started.current = { reply, edit, templateChosen };
    const asked =
      (reply !== null && reply !== before.reply) ||
      (edit !== null && edit !== before.edit) ||
      templateChosen !== before.templateChosen;
    const input = field.current;
    if (!asked || !input) return;
    input.focus();
    input.setSelectionRange(input.value.length, input.value.length);
  }, [reply, edit, templateChosen]);

  const choose = (template: QuickTemplate) => {
    actions.setComposerText(template.text);
    setTemplateChosen((n) => n + 1);
  };

  const moveCursor = (step: number) => {
    const from = active < 0 ? (step > 0 ? -1 : 0) : active;
    setCursor({ text, index: (from + step + shown.length) % shown.length });
  };

  // The microphone's colour says it records; a screen reader is told in words.
  const recording = useRef(voice);
  useEffect(() => {
    if (recording.current === voice) return;
    recording.current = voice;
    if (voice) announce("Идёт запись голосового сообщения");
  }, [voice]);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (isComposing(event)) return;
    if (shown.length > 0 && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
      event.preventDefault();
      moveCursor(event.key === "ArrowDown" ? 1 : -1);
      return;
    }
    if (event.key === "ArrowUp" && text === "" && !event.altKey) {
      event.preventDefault();
      actions.editLastOwnMessage();
      return;
    }
    if (event.key !== "Enter" || event.shiftKey) return;
    event.preventDefault();
    if (active >= 0) choose(shown[active]);
    else void actions.submitMessage();
  };

  const onAttach = () => {
    if (!canUpload) void actions.submitMessage(p2pAttachText);
    // In the application the host's chooser hands over files it then streams from disk; a page
    // in a plain browser has only its own input, whose files go through the page.
    else if (hostPresent()) void actions.attachFiles(pickFiles());
    else fileInput.current?.click();
  };

  // Whether a paste is text must be known before the event returns: its default (the text going
  // into the field) cannot be stopped after waiting for the host.
  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    if (!canUpload) return;
    const data = event.clipboardData;
    const files = Array.from(data.files);
    if (files.length > 0) {
      event.preventDefault();
      void actions.attachFiles(files);
      return;
    }
    if ((pastesText(data) && !mayHoldFiles(data)) || !hostPresent()) return;
    event.preventDefault();
    // When the host finds no files, the text of the paste goes where it would have gone.
    const input = event.currentTarget;
    const { value, selectionStart, selectionEnd } = input;
    const pasted = data.getData("text/plain");
    const found = clipboardFiles().then((files) => {
      if (files.length === 0 && pasted !== "" && input.value === value) {
        actions.setComposerText(
          value.slice(0, selectionStart) + pasted + value.slice(selectionEnd),
        );
      }
      return files;
    });
    void actions.attachFiles(found);
  };

  const onFilesPicked = (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const files = Array.from(input.files ?? []);
    // Emptied afterwards, so that picking the same file again is a change too.
    void actions.attachFiles(files).finally(() => {
      input.value = "";
    });
  };

  return (
    <>
      {menuShown && (
        <SlashMenu
          shown={shown}
          active={active}
          onChoose={choose}
          onDismiss={() => setDismissedFor(text)}
        />
      )}
      {pickerOpen && (
        <EmojiPicker
          emojis={quickEmoji}
          onPick={actions.appendEmoji}
          onClose={actions.closePicker}
        />
      )}
      <div className="tg-composer-wrap">
        {chatError !== null && (
          <div className="tg-chat-error" role="alert">
            {chatError}
          </div>
        )}
        {upload && <UploadProgress upload={upload} onCancel={actions.cancelUpload} />}
        {edit && (
          <div className="tg-reply-preview tg-edit-preview">
            <Pencil size={15} color="#2563eb" />
            <div className="tg-reply-body">
              <div className="tg-reply-author">Редактирование сообщения</div>
              <div className="tg-reply-text">{edit.text}</div>
            </div>
            <button
              type="button"
              className="tg-icon-btn"
              aria-label="Отменить редактирование"
              onClick={actions.cancelEdit}
            >
              <X size={16} />
            </button>
          </div>
        )}
        {reply && (
          <div className="tg-reply-preview">
            <Reply size={16} color="#2563eb" />
            <div className="tg-reply-body">
              <div className="tg-reply-author">Ответ для {reply.author}</div>
              <div className="tg-reply-text">{reply.text}</div>
            </div>
            <button
              type="button"
              className="tg-icon-btn"
              aria-label="Отменить ответ"
              onClick={actions.cancelReply}
            >
              <X size={16} />
            </button>
          </div>
        )}
        <div className="tg-composer">
          <input
            ref={fileInput}
            type="file"
            multiple
            hidden
            data-testid="composer-files"
            onChange={onFilesPicked}
          />
          <button
            type="button"
            className="tg-icon-btn"
            title={uploading ? "Загрузка файла..." : "Прикрепить файл / фото / видео"}
            disabled={uploading}
            onClick={onAttach}
          >
            <Paperclip size={19} />
          </button>
          <textarea
            ref={field}
            className="tg-composer-input"
            rows={1}
            aria-label="Сообщение"
            placeholder={voice ? "Запись голосового..." : "Написать сообщение..."}
            value={text}
            onChange={(event) => actions.setComposerText(event.target.value)}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
            aria-controls={menuShown ? slashMenuId : undefined}
            aria-activedescendant={active >= 0 ? optionId(active) : undefined}
          />
          <button
            type="button"
            className="tg-icon-btn"
            title="Эмодзи"
            aria-haspopup="grid"
            aria-expanded={pickerOpen}
            onClick={actions.togglePicker}
          >
            <Smile size={19} />
          </button>
          {text.trim() !== "" ? (
            <button
              type="button"
              className="tg-send-btn"
              title="Отправить"
              onClick={() => void actions.submitMessage()}
            >
              <Send size={17} />
            </button>
          ) : (
            <button
              type="button"
              className={voice ? "tg-icon-btn active" : "tg-icon-btn"}
              title="Голосовое сообщение"
              aria-pressed={voice}
              onClick={actions.pressVoice}
            >
              <Mic size={19} color={voice ? "#4dcd5e" : undefined} />
            </button>
          )}
        </div>
      </div>
    </>
  );
}
