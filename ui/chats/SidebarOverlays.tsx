import type { ChatList } from "./useChatList";
import { ConversationMenu } from "./ConversationMenu";
import { FolderNameDialog } from "./FolderDialogs";
import { FolderMenu } from "./FolderMenu";
import { CatalogueDialog, CreateGroupDialog } from "./GroupDialogs";
import { UserSearchDialog } from "./UserSearchDialog";

export interface SidebarOverlaysProps {
  chatList: ChatList;
  hasToken: boolean;
}

/** The sidebar's dialogs and pointer menus, which the layout renders above every region. */
export function SidebarOverlays({ chatList, hasToken }: SidebarOverlaysProps) {
  const { dialog, setDialog, folderMenu, chatMenu, groupDialogs } = chatList;
  if (!hasToken) return null;
  const close = () => setDialog(null);
  return (
    <>
      {dialog?.kind === "newFolder" && (
        <FolderNameDialog
          title="Новая папка"
          confirmText="Создать"
          placeholder="Название папки"
          name={dialog.name}
          onNameChange={(name) => setDialog({ ...dialog, name })}
          onConfirm={() => void chatList.createFolderNamed(dialog.name)}
          onClose={close}
        />
      )}
      {dialog?.kind === "renameFolder" && (
        <FolderNameDialog
          title="Переименовать папку"
          confirmText="Сохранить"
          name={dialog.name}
          onNameChange={(name) => setDialog({ ...dialog, name })}
          onConfirm={() => void chatList.renameFolderTo(dialog.folderId, dialog.name)}
          onClose={close}
        />
      )}
      {dialog?.kind === "userSearch" && (
        <UserSearchDialog
          query={dialog.query}
          results={dialog.results}
          onQueryChange={(query) => setDialog({ ...dialog, query })}
          onSearch={() => void chatList.findUsers(dialog.query)}
          onClose={close}
        />
      )}
      {dialog?.kind === "newGroup" && (
        <CreateGroupDialog
          title={dialog.title}
          choice={groupDialogs.choice}
          error={dialog.error}
          onTitleChange={(title) => setDialog({ ...dialog, title })}
          onChoiceChange={groupDialogs.setChoice}
          onCreate={() => void groupDialogs.createNamed(dialog.title)}
          onClose={close}
        />
      )}
      {dialog?.kind === "catalogue" && (
        <CatalogueDialog
          entries={groupDialogs.catalogue}
          error={dialog.error}
          notice={dialog.notice}
          onJoin={(entry) => void groupDialogs.join(entry)}
          onClose={close}
        />
      )}
      {folderMenu && (
        <FolderMenu
          menu={folderMenu}
          muted={chatList.mutedFolders.includes(folderMenu.target.id)}
          onClose={chatList.closeMenus}
          onRename={(folder) =>
            setDialog({ kind: "renameFolder", folderId: folder.id, name: folder.name })
          }
          onToggleMuted={(folder) => chatList.toggleFolderMuted(folder.id)}
          onDelete={(folder) => void chatList.removeFolder(folder)}
        />
      )}
      {chatMenu && (
        <ConversationMenu
          menu={chatMenu}
          folders={chatList.folders}
          actions={chatList.chatActions}
          onClose={chatList.closeMenus}
        />
      )}
    </>
  );
}
