import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { ChatPane } from "../conversation/ChatPane";
import { Composer } from "../conversation/Composer";
import { ForwardDialog } from "../conversation/ForwardDialog";
import { MessageMenu, MessageToolbar } from "../conversation/MessageActions";
import { MessageDetailsDialog } from "../conversation/MessageDetailsDialog";
import { SidePanel } from "../conversation/SidePanel";
import { SummaryDialog } from "../conversation/SummaryDialog";
import { useChatChrome } from "../conversation/useChatChrome";
import { MediaViewerOverlays, useMediaViewers } from "../conversation/useMediaViewers";
import type { MessageItem } from "../service/messageRecord";
import { loadQuickTemplates } from "../conversation/quickTemplates";
import { useComposer, type ComposerActions } from "../conversation/useComposer";
import { DownloadNotices } from "../downloads/DownloadNotices";
import { applyServiceEvents } from "../service/applyEvents";
import { useEventStream } from "../service/useEventStream";
import { useDownloadNotices } from "../downloads/useDownloadNotices";
import { setHostAuthToken } from "../platform/host";
import { LoginScreen } from "./LoginScreen";
import { useShortcuts } from "./useShortcuts";
import { LiveAnnouncer } from "../controls/LiveAnnouncer";
import { useIncomingAlerts } from "../notify/useIncomingAlerts";
import { useWindowFocus } from "../notify/useWindowFocus";
import { useUnreadCounts } from "../chats/useUnreadCounts";
import { displayName, userIdOf } from "../service/session";
import { useGroupInfo } from "../groups/useGroupInfo";
import { Sidebar } from "../chats/Sidebar";
import { SidebarOverlays } from "../chats/SidebarOverlays";
import { SettingsDialogs } from "../settings/SettingsDialogs";
import { useTheme } from "./theme";
import type { UpdateCheckResult } from "../service/update";
import { clientVersion, updateChannel } from "../platform/config";
import { useChatList } from "../chats/useChatList";
import { useSession } from "../service/useSession";
import { useSettings } from "../settings/useSettings";

// The web view's own context menu would offer reload and inspect; the layout has its own menus.
function suppressContextMenu(event: MouseEvent) {
  event.preventDefault();
}

/** The root of the UI: owns all state through the area hooks and picks the screen. */
export function MessengerApp() {
  const [theme, toggleTheme] = useTheme();
  const [updateResult, setUpdateResult] = useState<UpdateCheckResult | null>(null);
  const downloads = useDownloadNotices();

  // Logging out, or losing the session for good, returns every area to its logged-out state.
  // The session hook comes first, so the areas' resets reach it through this ref.
  const areaResets = useRef<(() => void)[]>([]);
  const resetAreas = useCallback(() => {
    areaResets.current.forEach((reset) => reset());
  }, []);
  const sessionState = useSession({ onSignedOut: resetAreas });
  const { session, guestPreview } = sessionState;
  const sessionRef = useRef(session);
  useLayoutEffect(() => {
    sessionRef.current = session;
  });
  // Logging out here removes the focused control with the layout: the login field gets it.
  const [loggedOutHere, setLoggedOutHere] = useState(false);
  const { logout } = sessionState;
  const logOut = useCallback(() => {
    setLoggedOutHere(true);
    void logout();
  }, [logout]);
  const settings = useSettings(session?.token);
  const { openDialog: openSettings, reset: resetSettings } = settings;

  // The list reports into the composer's area (its error line, its menu), which is set up after
  // the list it depends on; the list calls these only after a render has linked them.
  const composerLink = useRef<ComposerActions | null>(null);
  const chatList = useChatList(session, {
    onUnauthorized: sessionState.handleUnauthorized,
    onListLoaded: sessionState.noteConversationsLoaded,
    onUpdateResult: setUpdateResult,
    onChatError: (text) => composerLink.current?.showChatError(text, "list"),
    onChatWriteDone: () => composerLink.current?.clearChatError("list"),
    onChatSelected: () => {
      composerLink.current?.clearChatError();
      composerLink.current?.closePicker();
    },
    onPointerMenuOpen: () => composerLink.current?.closeMessageMenu(),
  });
  const { refreshConversations, resetToPlaceholder, closeMenus: closeSidebarMenus } = chatList;

  const [templates] = useState(loadQuickTemplates);
  const composer = useComposer({
    token: session?.token,
    chats: chatList.chats,
    currentChat: chatList.currentChat,
    selectedTopicId: chatList.selectedTopicId,
    topicCount: chatList.conversationGroup.topics.length,
    updateChat: chatList.updateChat,
    loadConversation: chatList.loadConversation,
  });
  const composerActions = composer.actions;
  useLayoutEffect(() => {
    composerLink.current = composerActions;
  }, [composerActions]);
  const remoteChat = Boolean(session?.token) && Boolean(chatList.currentChat.isRemote);
  const renderRowActions = useCallback(
    (message: MessageItem) => (
      <MessageToolbar message={message} remote={remoteChat} actions={composerActions} />
    ),
    [remoteChat, composerActions],
  );

  // Pushed events land in the chat list; one that changes nothing re-renders nothing.
  const { changeChats } = chatList;
  const groupInfo = useGroupInfo({
    token: session?.token,
    chat: chatList.currentChat,
    group: chatList.conversationGroup,
    loadConversation: chatList.loadConversation,
    replaceTopics: chatList.replaceTopics,
  });
  const alertIncoming = useIncomingAlerts({ session, switches: settings.switches, chatList });
  const focused = useWindowFocus();
  const countIncoming = useUnreadCounts({ chatList, userId: userIdOf(session?.user), focused });
  // After a drop, what came meanwhile is fetched through the list reload and the open
  // conversation's load. A refused token shows there too: the reload starts the re-login.
  const catchUp = () => void refreshConversations(sessionRef.current, { catchUp: true });
  const openChatId = chatList.selectedChatId;
  const { connected, connect: connectEvents } = useEventStream({
    onEvents: (events) => {
      events.forEach(countIncoming);
      changeChats((list) => applyServiceEvents(list, events, { openChatId }));
      events.forEach(alertIncoming);
    },
    onReconnected: catchUp,
    onConnectFailed: catchUp,
  });
  const chrome = useChatChrome({
    chat: chatList.currentChat,
    group: chatList.conversationGroup,
    selectedTopicId: chatList.selectedTopicId,
    onSelectTopic: chatList.setSelectedTopicId,
    account: { loggedIn: session !== null, connected, user: session?.user },
    onCall: () => void composerActions.submitMessage("📞 Инициирован защищённый звонок"),
    onAccount: () => openSettings("profile"),
    onCreateTopic: groupInfo.openTopicDialog,
  });
  // A summary left open is the previous account's conversation: it must not greet the next one.
  const { closeSummary } = chrome;
  useEffect(() => {
    areaResets.current = [resetToPlaceholder, closeSummary, resetSettings];
  }, [resetToPlaceholder, closeSummary, resetSettings]);

  // The image lightbox and the in-app video player; the cards under message texts open them.
  const viewers = useMediaViewers(session?.token);

  // Every click in the layout closes every pointer menu and the sidebar menu.
  const closeMenus = useCallback(() => {
    closeSidebarMenus();
    composerActions.closeMessageMenu();
  }, [closeSidebarMenus, composerActions]);

  const conversationSearch = useRef<HTMLInputElement>(null);
  useShortcuts(Boolean(session) || guestPreview, {
    focusConversationSearch: () => conversationSearch.current?.focus(),
    openMessageSearch: chrome.openSearch,
    selectNeighbour: (step) => {
      // In the order the sidebar shows, so the folder and the search in use count.
      const shown = chatList.visibleChats;
      const at = shown.findIndex((chat) => chat.id === chatList.currentChat.id);
      const next = shown[at < 0 ? (step > 0 ? 0 : shown.length - 1) : at + step];
      if (next) chatList.selectChat(next);
    },
  });

  // The session effect: hand the token over, reload the list, open the event stream. A new
  // session (login, automatic re-login) or leaving it tears the previous run down first.
  useEffect(() => {
    if (!session && !guestPreview) return;
    if (session?.token) void setHostAuthToken(session.token);
    void refreshConversations(session);
    return session?.token ? connectEvents(session.token) : undefined;
  }, [session, guestPreview, refreshConversations, connectEvents]);

  if (sessionState.restoring) return null;
  const hasToken = Boolean(session?.token);

  if (!session && !guestPreview) {
    return (
      <>
        <LoginScreen
          focusLogin={loggedOutHere}
          theme={theme}
          onToggleTheme={toggleTheme}
          form={sessionState}
        />
        <LiveAnnouncer />
      </>
    );
  }

  return (
    <div className="tg-layout" onClick={closeMenus} onContextMenu={suppressContextMenu}>
      {/* Regions in order: sidebar (section.tg-sidebar), chat pane (main.tg-main), side panel
          (aside.tg-right-panel) while switched on, then dialogs, viewers and pointer menus. */}
      <Sidebar
        chatList={chatList}
        hasToken={hasToken}
        loggedIn={session !== null}
        connected={connected}
        userName={displayName(session?.user)}
        theme={theme}
        onToggleTheme={toggleTheme}
        onLogout={logOut}
        searchInput={conversationSearch}
        menuActions={{
          onNotifications: () => openSettings("notifications"),
          onDevices: () => openSettings("devices"),
          onPrivacy: () => openSettings("privacy"),
          onProfile: () => openSettings("profile"),
        }}
      />
      <ChatPane
        chat={chatList.currentChat}
        caughtUp={chatList.caughtUp}
        topicCount={chatList.conversationGroup.topics.length}
        selectedTopicId={chatList.selectedTopicId}
        messageSearchQuery={chrome.messageSearchQuery}
        header={chrome.header}
        onPreview={viewers.openLightbox}
        renderTextExtras={viewers.renderVideoCards}
        onToggleReaction={composerActions.toggleReaction}
        onOpenDetails={composerActions.openMessageDetails}
        onResend={composerActions.resendMessage}
        onDiscard={composerActions.discardUnsent}
        renderRowActions={renderRowActions}
        onMessageContextMenu={composerActions.openMessageMenu}
        onFilesDropped={remoteChat ? composerActions.attachFiles : undefined}
        footer={
          <Composer
            state={composer.state}
            actions={composerActions}
            canUpload={remoteChat}
            templates={templates}
          />
        }
      />
      {chrome.panelOpen && (
        <SidePanel
          messages={chrome.panelMessages}
          tab={chrome.panelTab}
          onTabChange={chrome.setPanelTab}
          onClose={chrome.closePanel}
          onPreview={viewers.openLightbox}
          info={groupInfo.infoTab}
        />
      )}
      {groupInfo.topicDialogElement}
      <SidebarOverlays chatList={chatList} hasToken={hasToken} />
      <SettingsDialogs
        settings={settings}
        loggedIn={session !== null}
        hasToken={hasToken}
        user={session?.user}
        mutedFolderCount={chatList.mutedFolders.length}
        clientVersion={clientVersion}
        update={updateResult}
        updateChannel={updateChannel}
        onLogout={logOut}
        onCheckUpdates={() => void refreshConversations(session)}
        onAutologinChange={(on) => void sessionState.applyAutologin(on)}
      />
      {chrome.summary && <SummaryDialog summary={chrome.summary} onClose={chrome.closeSummary} />}
      {composer.state.forward && hasToken && (
        <ForwardDialog
          dialog={composer.state.forward}
          chats={chatList.chats}
          actions={composerActions}
        />
      )}
      {composer.state.details && (
        <MessageDetailsDialog
          details={composer.state.details}
          onClose={composerActions.closeMessageDetails}
        />
      )}
      {composer.state.menu && (
        <MessageMenu
          menu={composer.state.menu}
          remote={remoteChat}
          actions={composerActions}
          onClose={composerActions.closeMessageMenu}
        />
      )}
      <MediaViewerOverlays viewers={viewers} />
      <DownloadNotices
        notices={downloads.notices}
        onClose={downloads.close}
        onOpen={downloads.open}
        onShowInFolder={downloads.showInFolder}
      />
      <LiveAnnouncer />
    </div>
  );
}
