import type { RefObject } from "react";
import { Pin, Plus, Search, X } from "lucide-react";
import { useEscape } from "../controls/keyboard";
import type { Topic } from "../service/groups";
import type { ChatItem } from "../service/chatRecord";
import { asText } from "../service/messageRecord";
import { moveInTabList, tabProps } from "../controls/tabs";

export function ChatSearchBar({
  query,
  onQueryChange,
  onClose,
  inputRef,
}: {
  query: string;
  onQueryChange: (query: string) => void;
  onClose: () => void;
  inputRef?: RefObject<HTMLInputElement | null>;
}) {
  useEscape(onClose);
  return (
    <div className="tg-search-bar">
      <label className="tg-search-input-wrap">
        <Search size={14} color="#7f91a4" />
        <input
          ref={inputRef}
          className="tg-search-input"
          placeholder="Поиск по сообщениям в этом чате..."
          value={query}
          onChange={(event) => onQueryChange(event.target.value)}
          // The bar exists only while open, so mounting it is opening it.
          autoFocus
        />
        {query !== "" && (
          <button
            type="button"
            className="tg-icon-btn tg-search-clear"
            title="Очистить"
            onClick={() => onQueryChange("")}
          >
            <X size={13} />
          </button>
        )}
      </label>
    </div>
  );
}

export function topicsBarShown(kind: string, topicCount: number, canCreate: boolean): boolean {
  return topicCount > 1 || (kind === "group" && canCreate);
}

export function TopicsBar({
  kind,
  topics,
  canCreate,
  selectedTopicId,
  onSelect,
  onCreate,
}: {
  kind: string;
  topics: readonly Topic[];
  canCreate: boolean;
  selectedTopicId: string;
  onSelect: (topicId: string) => void;
  onCreate: () => void;
}) {
  if (!topicsBarShown(kind, topics.length, canCreate)) return null;
  const ids = topics.map((topic) => asText(topic.id));
  const stopAt = Math.max(0, ids.indexOf(selectedTopicId));
  return (
    <div className="tg-topics-bar">
      <div className="tg-tab-row" role="tablist" aria-label="Темы" onKeyDown={moveInTabList}>
        {topics.map((topic, index) => {
          const id = ids[index];
          return (
            <button
              // A service that repeats or omits an id must not make React drop a tab.
              key={`${index}:${id}`}
              type="button"
              {...tabProps(id === selectedTopicId, index === stopAt)}
              className={id === selectedTopicId ? "tg-topic-tab active" : "tg-topic-tab"}
              onClick={() => onSelect(id)}
            >
              <span>{asText(topic.icon)}</span>
              <span>{asText(topic.title)}</span>
            </button>
          );
        })}
      </div>
      {kind === "group" && canCreate && (
        <button type="button" className="tg-topic-tab create" onClick={onCreate}>
          <Plus size={13} />
          <span>Создать тему</span>
        </button>
      )}
    </div>
  );
}

export function PinnedBar({ text }: { text?: string }) {
  if (!text) return null;
  return (
    <div className="tg-pinned-bar">
      <div className="tg-pinned-line" />
      <div className="tg-pinned-body">
        <div className="tg-pinned-title">Закреплённое сообщение</div>
        <div className="tg-pinned-text">{text}</div>
      </div>
      <Pin size={15} color="#7f91a4" />
    </div>
  );
}

/** Everything between the header and the list, in its order. */
export function ChatBarsStack({
  chat,
  topics,
  canCreateTopics,
  selectedTopicId,
  onSelectTopic,
  onCreateTopic,
  searchOpen,
  query,
  onQueryChange,
  onCloseSearch,
  searchInput,
}: {
  chat: Pick<ChatItem, "kind" | "pinnedText">;
  topics: readonly Topic[];
  canCreateTopics: boolean;
  selectedTopicId: string;
  onSelectTopic: (topicId: string) => void;
  onCreateTopic: () => void;
  searchOpen: boolean;
  query: string;
  onQueryChange: (query: string) => void;
  onCloseSearch: () => void;
  searchInput?: RefObject<HTMLInputElement | null>;
}) {
  return (
    <>
      {searchOpen && (
        <ChatSearchBar
          query={query}
          onQueryChange={onQueryChange}
          onClose={onCloseSearch}
          inputRef={searchInput}
        />
      )}
      <TopicsBar
        kind={chat.kind}
        topics={topics}
        canCreate={canCreateTopics}
        selectedTopicId={selectedTopicId}
        onSelect={onSelectTopic}
        onCreate={onCreateTopic}
      />
      <PinnedBar text={chat.pinnedText} />
    </>
  );
}
