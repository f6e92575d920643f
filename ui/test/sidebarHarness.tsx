import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useEffect } from "react";
import type { Mock } from "vitest";
import type { FakeHost } from "./fakeHost";
import { ChatPane } from "../conversation/ChatPane";
import { useChatList, type ChatListOptions, type ChatListSession } from "../chats/useChatList";
import { Sidebar, type SidebarProps } from "../chats/Sidebar";
import { SidebarOverlays } from "../chats/SidebarOverlays";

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

/** The harness's callbacks as mocks, so that tests see what the list reported. */
export type HarnessOptions = ChatListOptions<ChatListSession> & {
  onUnauthorized: Mock<(session: ChatListSession) => void>;
  onChatError: Mock<(text: string) => void>;
};

export function harnessOptions(): HarnessOptions {
  return {
    onUnauthorized: vi.fn<(session: ChatListSession) => void>(),
    onChatError: vi.fn<(text: string) => void>(),
  };
}

/** The harness with a fresh token of the fake service, once its conversation list has loaded. */
export async function renderHarnessLoggedIn(host: FakeHost, options: HarnessOptions) {
  const session = { token: host.service.issueToken() };
  const user = userEvent.setup();
  const view = render(<ChatListHarness session={session} options={options} />);
  await screen.findByText("Иван Смирнов");
  return { user, session, ...view };
}
