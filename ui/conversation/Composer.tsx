import { useEffect, useRef, type ChangeEvent, type KeyboardEvent } from "react";
import { announce } from "../controls/LiveAnnouncer";
import { Mic, Paperclip, Pencil, Reply, Send, Smile, X } from "lucide-react";
import { EmojiPicker } from "./EmojiPicker";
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

function SlashMenu({
  templates,
  text,
  onChoose,
}: {
  templates: readonly QuickTemplate[];
  text: string;
  onChoose: (text: string) => void;
}) {
  return (
    <div className="tg-slash-menu" role="listbox" aria-label="Шаблоны">
      {matchingTemplates(templates, text).map((template) => (
        <button
          type="button"
          key={template.cmd}
          className="tg-slash-item"
          onClick={() => onChoose(template.text)}
        >
          <span className="tg-slash-head">
            {template.cmd} — {template.title}
          </span>
          <span className="tg-slash-text">{template.text}</span>
        </button>
      ))}
    </div>
  );
}

/** The error line, the edit and reply previews and the composer row, with its floating menus. */
export function Composer({ state, actions, canUpload, templates }: ComposerProps) {
  const fileInput = useRef<HTMLInputElement>(null);
  const { text, reply, edit, voice, uploading, chatError, pickerOpen } = state;

  // The microphone's colour says it records; a screen reader is told in words.
  const recording = useRef(voice);
  useEffect(() => {
    if (recording.current === voice) return;
    recording.current = voice;
    if (voice) announce("Идёт запись голосового сообщения");
  }, [voice]);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || isComposing(event)) return;
    event.preventDefault();
    void actions.submitMessage();
  };

  const onAttach = () => {
    if (canUpload) fileInput.current?.click();
    else void actions.submitMessage(p2pAttachText);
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
      {slashMenuShown(text) && (
        <SlashMenu templates={templates} text={text} onChoose={actions.setComposerText} />
      )}
      {pickerOpen && (
        <EmojiPicker
          emojis={quickEmoji}
          onPick={actions.appendEmoji}
          onClose={actions.togglePicker}
        />
      )}
      <div className="tg-composer-wrap">
        {chatError !== null && (
          <div className="tg-chat-error" role="alert">
            {chatError}
          </div>
        )}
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
            className="tg-composer-input"
            rows={1}
            aria-label="Сообщение"
            placeholder={voice ? "Запись голосового..." : "Написать сообщение..."}
            value={text}
            onChange={(event) => actions.setComposerText(event.target.value)}
            onKeyDown={onKeyDown}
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
