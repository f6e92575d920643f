import type { MessageItem } from "../service/messageRecord";

export function displayedMessages(
  messages: readonly MessageItem[],
  topicCount: number,
  selectedTopicId: string,
  searchQuery: string,
): MessageItem[] {
  let shown = [...messages];
  // With one topic or none there is nothing to divide, whatever topic ids the messages carry.
  if (topicCount > 1) {
    shown =
      selectedTopicId === "general"
        ? shown.filter((m) => !m.topicId)
        : shown.filter((m) => m.topicId === selectedTopicId);
  }
  if (searchQuery.trim() !== "") {
    const needle = searchQuery.toLowerCase();
    shown = shown.filter(
      (m) => m.text.toLowerCase().includes(needle) || m.sender.toLowerCase().includes(needle),
    );
  }
  return shown;
}
