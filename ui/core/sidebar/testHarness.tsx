import { useEffect } from "react";
import { ChatPane } from "../../messaging/ChatPane";
import { useChatList, type ChatListOptions, type ChatListSession } from "../useChatList";
import { Sidebar, type SidebarProps } from "./Sidebar";
import { SidebarOverlays } from "./SidebarOverlays";

export interface HarnessProps {
  session: ChatListSession | null;
  options: ChatListOptions<ChatListSession>;
  onLogout?: () => void;
  onToggleTheme?: () => void;
  menuActions?: SidebarProps["menuActions"];
}

/** The sidebar, the chat pane and the overlays as the layout composes them, for component tests. */
export function ChatListHarness({
  session,
  options,
  onLogout = () => {},
  onToggleTheme = () => {},
  menuActions,
}: HarnessProps) {
  const chatList = useChatList(session, options);
  const { refreshConversations } = chatList;
  useEffect(() => {
    void refreshConversations(session);
  }, [session, refreshConversations]);
  const hasToken = Boolean(session?.token);
  return (
    <div className="tg-layout" data-testid="layout" onClick={chatList.closeMenus}>
      <Sidebar
        chatList={chatList}
        hasToken={hasToken}
        loggedIn={session !== null}
        connected={false}
        userName="Анна Петрова"
        theme="dark"
        onToggleTheme={onToggleTheme}
        onLogout={onLogout}
        menuActions={menuActions}
      />
      <ChatPane
        chat={chatList.currentChat}
        topicCount={chatList.conversationGroup.topics.length}
        selectedTopicId={chatList.selectedTopicId}
        messageSearchQuery=""
        onPreview={() => {}}
      />
      <SidebarOverlays chatList={chatList} hasToken={hasToken} />
    </div>
  );
}
