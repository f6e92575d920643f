import { Bell, BellOff, Pencil, Trash } from "lucide-react";
import type { Folder } from "../service/conversations";
import { MenuEntry, PointerMenu } from "../controls/PointerMenu";
import type { MenuAt } from "./chatListModel";

export interface FolderMenuProps {
  menu: MenuAt<Folder>;
  muted: boolean;
  onRename: (folder: Folder) => void;
  onToggleMuted: (folder: Folder) => void;
  onDelete: (folder: Folder) => void;
  onClose: () => void;
}

export function FolderMenu({
  menu,
  muted,
  onRename,
  onToggleMuted,
  onDelete,
  onClose,
}: FolderMenuProps) {
  const folder = menu.target;
  const choose = (action: (folder: Folder) => void) => () => {
    onClose();
    action(folder);
  };
  return (
    <PointerMenu x={menu.x} y={menu.y} width={220} height={160} label="Папка" onClose={onClose}>
      <MenuEntry icon={Pencil} onSelect={choose(onRename)}>
        Переименовать папку
      </MenuEntry>
      <MenuEntry icon={muted ? Bell : BellOff} onSelect={choose(onToggleMuted)}>
        {muted ? "Включить звук папки" : "Тихий режим папки"}
      </MenuEntry>
      <MenuEntry icon={Trash} danger onSelect={choose(onDelete)}>
        Удалить папку
      </MenuEntry>
    </PointerMenu>
  );
}
