import { useCallback, type MouseEvent, type RefObject } from "react";
import type { Folder } from "../service/conversations";
import type { ChatItem } from "../service/chatRecord";
import type { ChatList } from "./useChatList";
import { ChatRows } from "./ChatRows";
import { FolderStrip } from "./FolderStrip";
import { SearchField } from "./SearchField";
import { SidebarHead } from "./SidebarHead";
import { SidebarMenu, type SidebarMenuActions } from "./SidebarMenu";
import "./sidebar.css";

export interface SidebarProps {
  chatList: ChatList;
  /** A session with a token: folder editing and the menus need one. */
  hasToken: boolean;
  /** A session exists (with or without token); otherwise this is the guest preview. */
  loggedIn: boolean;
  connected: boolean;
  userName: string;
  theme: "dark" | "light";
  onToggleTheme: () => void;
  onLogout: () => void;
  /** Entries whose dialogs other areas own; an entry without its action only closes the menu. */
  menuActions?: Omit<SidebarMenuActions, "onSaved" | "onToggleTheme" | "onLogout">;
  /** The conversation search field, for the keyboard shortcut that focuses it. */
  searchInput?: RefObject<HTMLInputElement | null>;
}

export function isSavedChat(chat: ChatItem): boolean {
  return chat.kind === "saved" || chat.title === "Избранное";
}

export function Sidebar({
  chatList,
  hasToken,
  loggedIn,
  connected,
  userName,
  theme,
  onToggleTheme,
  onLogout,
  menuActions,
  searchInput,
}: SidebarProps) {
  const { openFolderMenu, openChatMenu, selectChat, setDialog, setQuery } = chatList;

  const onFolderMenu = useCallback(
    (event: MouseEvent, folder: Folder) => {
      event.preventDefault();
      openFolderMenu(event.clientX, event.clientY, folder);
    },
    [openFolderMenu],
  );
  const onChatMenu = useCallback(
    (event: MouseEvent, chat: ChatItem) => {
      event.preventDefault();
      openChatMenu(event.clientX, event.clientY, chat);
    },
    [openChatMenu],
  );

  const onNewFolder = useCallback(() => setDialog({ kind: "newFolder", name: "" }), [setDialog]);

  const openSaved = () => {
    const saved = chatList.chats.find(isSavedChat);
    if (saved) selectChat(saved);
  };

  return (
    <section className="tg-sidebar">
      <SidebarHead
        menuOpen={chatList.sidebarMenuOpen}
        onToggleMenu={() => chatList.setSidebarMenuOpen((open) => !open)}
        onFindUser={() => setDialog({ kind: "userSearch", query: "", results: [] })}
      >
        {chatList.sidebarMenuOpen && (
          <SidebarMenu
            connected={connected}
            userName={userName}
            theme={theme}
            loggedIn={loggedIn}
            onClose={() => chatList.setSidebarMenuOpen(false)}
            onSaved={openSaved}
            onNewGroup={chatList.groupDialogs.openCreate}
            onCatalogue={chatList.groupDialogs.openCatalogue}
            onToggleTheme={onToggleTheme}
            onLogout={onLogout}
            {...menuActions}
          />
        )}
      </SidebarHead>
      <SearchField query={chatList.query} onChange={setQuery} inputRef={searchInput} />
      <FolderStrip
        folders={chatList.folders}
        selectedTab={chatList.selectedTab}
        mutedFolders={chatList.mutedFolders}
        unreadCount={chatList.folderUnreadCount}
        canEdit={hasToken}
        onSelect={chatList.setSelectedTab}
        onFolderMenu={onFolderMenu}
        onNewFolder={onNewFolder}
      />
      {/* Always there, so that the words are announced when they appear. */}
      <div className="tg-search-status" role="status">
        {chatList.query.trim() !== "" && chatList.visibleChats.length === 0
          ? "Ничего не найдено"
          : ""}
      </div>
      <ChatRows
        chats={chatList.visibleChats}
        selectedChatId={chatList.currentChat.id}
        filterKey={`${chatList.selectedTab}\n${chatList.query}`}
        onSelect={selectChat}
        onMenu={onChatMenu}
      />
    </section>
  );
}
