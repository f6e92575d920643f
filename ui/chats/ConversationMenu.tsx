import { Bell, BellOff, LogOut, Plus, Trash, X } from "lucide-react";
import type { Folder } from "../service/conversations";
import type { ChatItem } from "../service/chatRecord";
import { MenuEntry, PointerMenu } from "../controls/PointerMenu";
import type { MenuAt } from "./chatListModel";

export interface ConversationMenuActions {
  toggleMuted: (chat: ChatItem) => void;
  toggleInFolder: (chat: ChatItem, folder: Folder) => void;
  archive: (chat: ChatItem) => void;
  hide: (chat: ChatItem) => void;
  leaveGroup: (chat: ChatItem) => void;
  deleteGroup: (chat: ChatItem) => void;
}

export interface ConversationMenuProps {
  menu: MenuAt<ChatItem>;
  folders: Folder[];
  actions: ConversationMenuActions;
  onClose: () => void;
}

export function ConversationMenu({ menu, folders, actions, onClose }: ConversationMenuProps) {
  const chat = menu.target;
  const groupLike = chat.kind === "group" || chat.kind === "channel";
  return (
    <PointerMenu
      x={menu.x}
      y={menu.y}
      width={230}
      height={280}
      minWidth={215}
      label="Диалог"
      onClose={onClose}
    >
      <MenuEntry icon={chat.muted ? Bell : BellOff} onSelect={() => actions.toggleMuted(chat)}>
        {chat.muted ? "Включить уведомления" : "Отключить уведомления"}
      </MenuEntry>
      {folders.map((folder) => (
        <MenuEntry
          key={folder.id}
          icon={Plus}
          onSelect={() => actions.toggleInFolder(chat, folder)}
        >
          {folder.conv_ids.includes(chat.id)
            ? `Убрать из «${folder.name}»`
            : `В папку «${folder.name}»`}
        </MenuEntry>
      ))}
      <MenuEntry icon={X} onSelect={() => actions.archive(chat)}>
        Убрать в архив
      </MenuEntry>
      <MenuEntry icon={Trash} danger onSelect={() => actions.hide(chat)}>
        Скрыть / очистить диалог
      </MenuEntry>
      {groupLike && (
        <MenuEntry icon={LogOut} danger onSelect={() => actions.leaveGroup(chat)}>
          Выйти из группы
        </MenuEntry>
      )}
      {groupLike && (
        <MenuEntry icon={Trash} danger onSelect={() => actions.deleteGroup(chat)}>
          Удалить группу
        </MenuEntry>
      )}
    </PointerMenu>
  );
}
