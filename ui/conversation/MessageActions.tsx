import { memo } from "react";
import { Copy, Eye, Forward, Pencil, Pin, Reply, Trash } from "lucide-react";
import { MenuEntry, PointerMenu } from "../controls/PointerMenu";
import type { MessageItem } from "../service/messageRecord";
import type { ComposerActions, MessageMenuState } from "./useComposer";
import "./composer.css";

export type MessageActionHandlers = Pick<
  ComposerActions,
  | "startReply"
  | "startEdit"
  | "openForwardDialog"
  | "pin"
  | "toggleReaction"
  | "removeMessage"
  | "copyText"
  | "openMessageDetails"
>;

export interface MessageToolbarProps {
  message: MessageItem;
  /** The conversation is one of the service and the session has a token. */
  remote: boolean;
  actions: MessageActionHandlers;
}

/**
 * The hover toolbar of a row. Memoised like the bubble: a new message in a long conversation
 * must not redraw the toolbar of every older one.
 */
export const MessageToolbar = memo(function MessageToolbar({
  message,
  remote,
  actions,
}: MessageToolbarProps) {
  return (
    <div className="tg-msg-actions">
      <button
        type="button"
        className="tg-mini-action"
        title="Ответить"
        onClick={() => actions.startReply(message)}
      >
        <Reply size={13} />
      </button>
      {message.out && (
        <button
          type="button"
          className="tg-mini-action"
          title="Редактировать"
          onClick={() => actions.startEdit(message)}
        >
          <Pencil size={13} />
        </button>
      )}
      {remote && (
        <button
          type="button"
          className="tg-mini-action"
          title="Перенести / Переслать в другой чат или тему"
          onClick={() => actions.openForwardDialog(message)}
        >
          <Forward size={13} />
        </button>
      )}
      {remote && (
        <button
          type="button"
          className="tg-mini-action"
          title="Закрепить"
          onClick={() => actions.pin(message)}
        >
          <Pin size={13} />
        </button>
      )}
      <button
        type="button"
        className="tg-mini-action"
        title="Лайк"
        onClick={() => actions.toggleReaction(message.id, "👍")}
      >
        👍
      </button>
      <button
        type="button"
        className="tg-mini-action"
        title="Огонь"
        onClick={() => actions.toggleReaction(message.id, "🔥")}
      >
        🔥
      </button>
      <button
        type="button"
        className="tg-mini-action"
        title="Удалить"
        onClick={() => actions.removeMessage(message.id)}
      >
        <Trash size={13} />
      </button>
    </div>
  );
});

export const menuReactions: readonly string[] = ["👍", "❤️", "🔥", "😂", "🚀"];

export interface MessageMenuProps {
  menu: MessageMenuState;
  remote: boolean;
  actions: MessageActionHandlers;
  onClose: () => void;
}

/** The pointer menu of a message, opened with a right click on its row. */
export function MessageMenu({ menu, remote, actions, onClose }: MessageMenuProps) {
  const { message } = menu;
  // Every entry closes the menu before it acts.
  const choose = (act: () => void) => () => {
    onClose();
    act();
  };
  return (
    <PointerMenu x={menu.x} y={menu.y} width={210} height={240} label="Сообщение" onClose={onClose}>
      <div className="tg-context-reactions" role="group" aria-label="Реакции">
        {menuReactions.map((emoji) => (
          <button
            type="button"
            role="menuitem"
            key={emoji}
            className="tg-context-react-btn"
            aria-label={`Реакция ${emoji}`}
            onClick={choose(() => actions.toggleReaction(message.id, emoji))}
          >
            {emoji}
          </button>
        ))}
      </div>
      <MenuEntry icon={Reply} onSelect={choose(() => actions.startReply(message))}>
        Ответить
      </MenuEntry>
      {message.text !== "" && (
        <MenuEntry icon={Copy} onSelect={choose(() => actions.copyText(message))}>
          Копировать текст
        </MenuEntry>
      )}
      {message.out && (
        <MenuEntry icon={Pencil} onSelect={choose(() => actions.startEdit(message))}>
          Редактировать
        </MenuEntry>
      )}
      {remote && (
        <MenuEntry icon={Forward} onSelect={choose(() => actions.openForwardDialog(message))}>
          Перенести в чат / тему
        </MenuEntry>
      )}
      {remote && (
        <MenuEntry icon={Eye} onSelect={choose(() => void actions.openMessageDetails(message.id))}>
          Просмотры и реакции
        </MenuEntry>
      )}
      {remote && (
        <MenuEntry icon={Pin} onSelect={choose(() => actions.pin(message))}>
          Закрепить
        </MenuEntry>
      )}
      <MenuEntry icon={Trash} danger onSelect={choose(() => actions.removeMessage(message.id))}>
        Удалить
      </MenuEntry>
    </PointerMenu>
  );
}
