import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { ChatPane } from "../messaging/ChatPane";
import { DownloadNotices } from "./DownloadNotices";
import { useDownloadNotices } from "./useDownloadNotices";
import { setHostAuthToken } from "./host";
import { LoginScreen } from "./LoginScreen";
import { displayName } from "./session";
import { Sidebar } from "./sidebar/Sidebar";
import { SidebarOverlays } from "./sidebar/SidebarOverlays";
import { useTheme } from "./theme";
import type { UpdateCheckResult } from "./update";
import { useChatList } from "./useChatList";
import { useSession } from "./useSession";

// The web view's own context menu would offer reload and inspect; the layout has its own menus.
function suppressContextMenu(event: MouseEvent) {
  event.preventDefault();
}

// One function for the life of the page, so the memoised chat pane sees an unchanged prop.
function ignorePreview() {}

/** The root of the UI: owns all state through the area hooks and picks the screen. */
export function MessengerApp() {
  const [theme, toggleTheme] = useTheme();
  const [, setUpdateResult] = useState<UpdateCheckResult | null>(null);
  const downloads = useDownloadNotices();

  // Logging out, or losing the session for good, returns every area to its logged-out state.
  // The session hook comes first, so the areas' resets reach it through this ref.
  const areaResets = useRef<(() => void)[]>([]);
  const resetAreas = useCallback(() => {
    areaResets.current.forEach((reset) => reset());
  }, []);
  const sessionState = useSession({ onSignedOut: resetAreas });
  const { session, guestPreview } = sessionState;

  const chatList = useChatList(session, {
    onUnauthorized: sessionState.handleUnauthorized,
    onListLoaded: sessionState.noteConversationsLoaded,
    onUpdateResult: setUpdateResult,
  });
  const { refreshConversations, resetToPlaceholder, closeMenus: closeSidebarMenus } = chatList;
  useEffect(() => {
    areaResets.current = [resetToPlaceholder];
  }, [resetToPlaceholder]);

  // Every click in the layout closes every pointer menu and the sidebar menu.
  const closeMenus = useCallback(() => {
    closeSidebarMenus();
  }, [closeSidebarMenus]);

  // The session effect: hand the token over, reload the list, open the event stream. A new
  // session (login, automatic re-login) or leaving it tears the previous run down first.
  useEffect(() => {
    if (!session && !guestPreview) return;
    if (session?.token) void setHostAuthToken(session.token);
    void refreshConversations(session);
    // The event stream is opened here with session.token and closed in the cleanup.
  }, [session, guestPreview, refreshConversations]);

  if (sessionState.restoring) return null;
  const hasToken = Boolean(session?.token);

  if (!session && !guestPreview) {
    return <LoginScreen theme={theme} onToggleTheme={toggleTheme} form={sessionState} />;
  }

  return (
    <div className="tg-layout" onClick={closeMenus} onContextMenu={suppressContextMenu}>
      {/* Regions in order: sidebar (section.tg-sidebar), chat pane (main.tg-main), side panel
          (aside.tg-right-panel) while switched on, then dialogs, viewers and pointer menus. */}
      <Sidebar
        chatList={chatList}
        hasToken={hasToken}
        loggedIn={session !== null}
        connected={false}
        userName={displayName(session?.user)}
        theme={theme}
        onToggleTheme={toggleTheme}
        onLogout={() => void sessionState.logout()}
      />
      <ChatPane
        chat={chatList.currentChat}
        topicCount={chatList.conversationGroup.topics.length}
        selectedTopicId={chatList.selectedTopicId}
        messageSearchQuery=""
        onPreview={ignorePreview}
      />
      <SidebarOverlays chatList={chatList} hasToken={hasToken} />
      <DownloadNotices notices={downloads.notices} onClose={downloads.close} />
    </div>
  );
}
