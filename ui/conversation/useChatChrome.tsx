import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ChatItem } from "../service/chatRecord";
import type { ConnectionPillProps } from "./ConnectionPill";
import type { ConversationGroup } from "../service/groups";
import { ChatBarsStack } from "./ChatBars";
import { ChatHeader } from "./ChatHeader";
import { displayedMessages } from "./displayedMessages";
import type { MessageItem } from "../service/messageRecord";
import type { SidePanelTab } from "./SidePanel";
import { summarizeMessages, type ConversationSummary } from "./summary";

export interface ChatChromeInput {
  chat: ChatItem;
  group: Pick<ConversationGroup, "topics" | "canCreateTopics">;
  selectedTopicId: string;
  onSelectTopic: (topicId: string) => void;
  account: Omit<ConnectionPillProps, "onClick">;
  /** Starts a call in the open conversation. */
  onCall: () => void;
  /** Opens the profile dialog (the connection pill's press). */
  onAccount?: () => void;
  /** Opens the create-topic dialog (the topics bar's last tab). */
  onCreateTopic?: () => void;
}

/**
 * The chat pane's own state around the message list: the in-chat search, the side panel and the
 * summary. It belongs to the pane, not to a conversation, so opening another conversation keeps
 * it.
 * `header` is memoised, so the memoised chat pane is left alone by unrelated renders.
 */
export function useChatChrome(input: ChatChromeInput) {
  const [searchOpen, setSearchOpen] = useState(false);
  const [messageSearchQuery, setMessageSearchQuery] = useState("");
  const [panelOpen, setPanelOpen] = useState(false);
  const [panelTab, setPanelTab] = useState<SidePanelTab>("info");
  const [summary, setSummary] = useState<ConversationSummary | null>(null);

  const callRef = useRef(input.onCall);
  useLayoutEffect(() => {
    callRef.current = input.onCall;
  });
  const call = useCallback(() => callRef.current(), []);
  const accountRef = useRef(input.onAccount);
  useLayoutEffect(() => {
    accountRef.current = input.onAccount;
  });
  const account = useCallback(() => accountRef.current?.(), []);
  const createTopicRef = useRef(input.onCreateTopic);
  useLayoutEffect(() => {
    createTopicRef.current = input.onCreateTopic;
  });
  const createTopic = useCallback(() => createTopicRef.current?.(), []);

  // Opening and closing both start from an empty query, so closing shows every message again.
  const toggleSearch = useCallback(() => {
    setSearchOpen((open) => !open);
    setMessageSearchQuery("");
  }, []);
  const closeSearch = useCallback(() => {
    setSearchOpen(false);
    setMessageSearchQuery("");
  }, []);
  // An open bar only takes focus again; a closed one focuses its field when it mounts.
  const searchInput = useRef<HTMLInputElement>(null);
  const openSearch = useCallback(() => {
    if (searchInput.current) searchInput.current.focus();
    else setSearchOpen(true);
  }, []);
  const togglePanel = useCallback(() => setPanelOpen((open) => !open), []);
  const closePanel = useCallback(() => setPanelOpen(false), []);

  const { chat, group, selectedTopicId, onSelectTopic } = input;

  // The summary is taken from what the pane shows at the moment of the press and then kept as
  // it was, whatever arrives or is selected afterwards; the button reads the list through a ref
  // so that the memoised header does not change with every message.
  const shownNow = useRef<() => readonly MessageItem[]>(() => []);
  useLayoutEffect(() => {
    shownNow.current = () =>
      displayedMessages(chat.messages, group.topics.length, selectedTopicId, messageSearchQuery);
  });
  const openSummary = useCallback(() => setSummary(summarizeMessages(shownNow.current())), []);
  const closeSummary = useCallback(() => setSummary(null), []);
  const { loggedIn, connected, user } = input.account;
  const header = useMemo(
    () => (
      <>
        <ChatHeader
          chat={chat}
          pill={{ loggedIn, connected, user, onClick: account }}
          searchOpen={searchOpen}
          panelOpen={panelOpen}
          onToggleSearch={toggleSearch}
          onTogglePanel={togglePanel}
          onSummary={openSummary}
          onCall={call}
        />
        <ChatBarsStack
          chat={chat}
          topics={group.topics}
          canCreateTopics={group.canCreateTopics}
          selectedTopicId={selectedTopicId}
          onSelectTopic={onSelectTopic}
          onCreateTopic={createTopic}
          searchOpen={searchOpen}
          query={messageSearchQuery}
          onQueryChange={setMessageSearchQuery}
          onCloseSearch={closeSearch}
          searchInput={searchInput}
        />
      </>
    ),
    [
      chat,
      group.topics,
      group.canCreateTopics,
      selectedTopicId,
      onSelectTopic,
      loggedIn,
      connected,
      user,
      searchOpen,
      panelOpen,
      messageSearchQuery,
      toggleSearch,
      closeSearch,
      togglePanel,
      openSummary,
      call,
      account,
      createTopic,
    ],
  );

  const panelMessages = useMemo(
    () =>
      panelOpen
        ? displayedMessages(chat.messages, group.topics.length, selectedTopicId, messageSearchQuery)
        : [],
    [panelOpen, chat.messages, group.topics.length, selectedTopicId, messageSearchQuery],
  );

  return {
    header,
    searchOpen,
    openSearch,
    messageSearchQuery,
    panelOpen,
    panelTab,
    setPanelTab,
    closePanel,
    panelMessages,
    summary,
    closeSummary,
  };
}
