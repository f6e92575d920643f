import { X } from "lucide-react";
import { memo, useId, useMemo, useRef, type ReactNode } from "react";
import { useEscape, useFocusInside } from "../controls/keyboard";
import { moveInTabList, tabProps } from "../controls/tabs";
import type { Attachment } from "../service/media";
import { AttachmentView } from "./AttachmentView";
import { mediaTypeOf } from "./attachmentKinds";
import type { MessageItem } from "../service/messageRecord";
import { textLinks } from "./textLinks";
import "./chrome.css";

export type SidePanelTab = "info" | "media" | "files" | "links";

const tabs: readonly [SidePanelTab, string][] = [
  ["info", "Инфо"],
  ["media", "Медиа"],
  ["files", "Файлы"],
  ["links", "Ссылки"],
];

interface Keyed {
  key: string;
  att: Attachment;
}

function isMedia(att: Attachment): boolean {
  const type = mediaTypeOf(att);
  return type.startsWith("image/") || type.startsWith("video/");
}

/** The attachments of the shown messages, in message order, split into pictures and the rest. */
export function panelAttachments(messages: readonly MessageItem[]): {
  media: Keyed[];
  files: Keyed[];
} {
  const media: Keyed[] = [];
  const files: Keyed[] = [];
  for (const message of messages) {
    (message.attachments ?? []).forEach((att, index) => {
      // A forwarded file keeps its attachment id, so one id can appear in several messages.
      const entry = { key: `${message.id}/${index}`, att };
      (isMedia(att) ? media : files).push(entry);
    });
  }
  return { media, files };
}

/** Every distinct link in the shown messages' texts, in order of first appearance. */
export function panelLinks(messages: readonly MessageItem[]): string[] {
  const seen = new Set<string>();
  for (const message of messages) {
    for (const link of textLinks(message.text)) seen.add(link);
  }
  return [...seen];
}

function Empty({ text }: { text: string }) {
  return <div className="tg-panel-empty">{text}</div>;
}

function TabBody({
  tab,
  messages,
  onPreview,
  info,
}: {
  tab: SidePanelTab;
  messages: readonly MessageItem[];
  onPreview: (url: string, name?: string) => void;
  info?: ReactNode;
}) {
  const attachments = useMemo(() => panelAttachments(messages), [messages]);
  const links = useMemo(() => panelLinks(messages), [messages]);
  if (tab === "info") return <>{info}</>;
  if (tab === "links") {
    if (links.length === 0) return <Empty text="Ссылок пока нет" />;
    return links.map((url) => (
      <a
        key={url}
        className="tg-star-card tg-panel-link"
        href={url}
        target="_blank"
        rel="noreferrer"
      >
        {url}
      </a>
    ));
  }
  const shown = tab === "media" ? attachments.media : attachments.files;
  if (shown.length === 0) {
    return (
      <Empty
        text={tab === "media" ? "В этой ветке пока нет фото и видео" : "Документов пока нет"}
      />
    );
  }
  return shown.map(({ key, att }) => <AttachmentView key={key} att={att} onPreview={onPreview} />);
}

export interface SidePanelProps {
  /** The messages the chat pane shows: they follow the selected topic and the in-chat search. */
  messages: readonly MessageItem[];
  tab: SidePanelTab;
  onTabChange: (tab: SidePanelTab) => void;
  onClose: () => void;
  onPreview: (url: string, name?: string) => void;
  /** The conversation's information, once something provides it. */
  info?: ReactNode;
}

export const SidePanel = memo(function SidePanel({
  messages,
  tab,
  onTabChange,
  onClose,
  onPreview,
  info,
}: SidePanelProps) {
  // Not modal: the rest of the layout stays usable. Opening moves focus to the selected tab,
  // closing (Escape too) gives it back to whatever opened the panel.
  const panel = useRef<HTMLElement>(null);
  useEscape(onClose);
  useFocusInside(panel, '[role="tab"][aria-selected="true"]');
  const tabId = useId();
  return (
    <aside className="tg-right-panel" aria-label="Информация о чате" ref={panel}>
      <div className="tg-right-header">
        <span>Информация о чате</span>
        <button type="button" className="tg-icon-btn" title="Закрыть" onClick={onClose}>
          <X size={17} />
        </button>
      </div>
      <div className="tg-right-tabs" role="tablist" aria-label="Разделы" onKeyDown={moveInTabList}>
        {tabs.map(([id, label]) => (
          <button
            key={id}
            type="button"
            id={`${tabId}-${id}`}
            {...tabProps(id === tab)}
            className={id === tab ? "tg-right-tab active" : "tg-right-tab"}
            onClick={() => onTabChange(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="tg-right-panel-body" role="tabpanel" aria-labelledby={`${tabId}-${tab}`}>
        <TabBody tab={tab} messages={messages} onPreview={onPreview} info={info} />
      </div>
    </aside>
  );
});
