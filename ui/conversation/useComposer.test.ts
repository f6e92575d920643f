// Answers that arrive late, after the dialog that asked for them has moved on or closed: driven
// with answers held and released in a chosen order, which the fake host cannot do.
import { act, renderHook } from "@testing-library/react";
import { fetchMessageDetails, type MessageDetails } from "../service/messages";
import { fetchTopics, type TopicList } from "../service/groups";
import type { ChatItem } from "../service/chatRecord";
import type { MessageItem } from "../service/messageRecord";
import { newLocalId, toggledReactions, useComposer, type ComposerContext } from "./useComposer";

vi.mock("../service/messages", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../service/messages")>()),
  fetchMessageDetails: vi.fn(),
}));
vi.mock("../service/groups", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../service/groups")>()),
  fetchTopics: vi.fn(),
}));

function held<T>() {
  let resolve: (value: T) => void = () => undefined;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const chat = (id: string, kind: string): ChatItem => ({
  id,
  title: id,
  initials: "",
  color: "",
  kind,
  status: "",
  online: true,
  p2p: true,
  unread: 0,
  isRemote: true,
  messages: [],
});

const message: MessageItem = {
  id: "m1",
  sender: "Иван",
  out: false,
  text: "текст",
  time: "",
  read: true,
};
const topics = (...ids: string[]): TopicList => ({
  items: ids.map((id) => ({ id, title: id, icon: "💬" })),
  canCreate: false,
  canManage: false,
});

function renderComposer() {
  const context: ComposerContext = {
    token: "T",
    chats: [chat("c1", "direct"), chat("g1", "group"), chat("g2", "group")],
    currentChat: chat("c1", "direct"),
    selectedTopicId: "general",
    topicCount: 0,
    updateChat: () => undefined,
    loadConversation: async () => undefined,
  };
  return renderHook(() => useComposer(context));
}

describe("late answers", () => {
  it("topics of a target the move dialog has left are dropped", async () => {
    const first = held<TopicList>();
    const second = held<TopicList>();
    vi.mocked(fetchTopics).mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const { result } = renderComposer();
    act(() => result.current.actions.openForwardDialog(message));
    expect(result.current.state.forward).toMatchObject({ targetConvId: "g1", loadingTopics: true });
    act(() => result.current.actions.changeForwardTarget("g2"));
    await act(async () => {
      second.resolve(topics("general"));
      await second.promise;
    });
    expect(result.current.state.forward).toMatchObject({
      targetConvId: "g2",
      loadingTopics: false,
      targetTopics: topics("general").items,
    });
    await act(async () => {
      first.resolve(topics("general", "t1", "t2"));
      await first.promise;
    });
    expect(result.current.state.forward?.targetTopics).toEqual(topics("general").items);
  });

  it("topics asked for by a dialog that was closed and opened again are dropped", async () => {
    const first = held<TopicList>();
    const second = held<TopicList>();
    vi.mocked(fetchTopics).mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const { result } = renderComposer();
    act(() => result.current.actions.openForwardDialog(message));
    act(() => result.current.actions.closeForwardDialog());
    act(() => result.current.actions.openForwardDialog(message));
    await act(async () => {
      first.resolve(topics("general", "stale"));
      await first.promise;
    });
    expect(result.current.state.forward).toMatchObject({ loadingTopics: true, targetTopics: [] });
    await act(async () => {
      second.resolve(topics("general", "t1"));
      await second.promise;
    });
    expect(result.current.state.forward?.targetTopics).toEqual(topics("general", "t1").items);
  });

  it("details that arrive after their dialog closed are dropped", async () => {
    const first = held<MessageDetails>();
    const second = held<MessageDetails>();
    vi.mocked(fetchMessageDetails)
      .mockReturnValueOnce(first.promise)
      .mockReturnValueOnce(second.promise);
    const { result } = renderComposer();
    act(() => void result.current.actions.openMessageDetails("m1"));
    act(() => result.current.actions.closeMessageDetails());
    await act(async () => {
      first.resolve({ views: [], reactions: [{ name: "stale", emoji: "👍" }] });
      await first.promise;
    });
    expect(result.current.state.details).toBeNull();
    act(() => void result.current.actions.openMessageDetails("m1"));
    expect(result.current.state.details).toEqual({
      loading: true,
      views: [],
      reactions: [],
      conversationId: "c1",
    });
    await act(async () => {
      second.resolve({ views: [{ name: "Иван" }], reactions: [] });
      await second.promise;
    });
    expect(result.current.state.details).toEqual({
      loading: false,
      views: [{ name: "Иван" }],
      reactions: [],
      conversationId: "c1",
    });
  });

  it("the actions keep one identity across renders", () => {
    const { result, rerender } = renderComposer();
    const before = result.current.actions;
    act(() => result.current.actions.setComposerText("текст"));
    rerender();
    expect(result.current.actions).toBe(before);
  });
});

describe("toggledReactions", () => {
  it.each([
    ["adds the user's", [], [{ emoji: "👍", count: 1, mine: true }]],
    ["takes back the user's only one", [{ emoji: "👍", count: 1, mine: true }], []],
    [
      "joins others",
      [{ emoji: "👍", count: 2, mine: false }],
      [{ emoji: "👍", count: 3, mine: true }],
    ],
    [
      "leaves others",
      [{ emoji: "👍", count: 3, mine: true }],
      [{ emoji: "👍", count: 2, mine: false }],
    ],
    [
      "leaves other emoji alone",
      [{ emoji: "🔥", count: 1, mine: false }],
      [
        { emoji: "🔥", count: 1, mine: false },
        { emoji: "👍", count: 1, mine: true },
      ],
    ],
  ])("%s", (_label, before, after) => {
    expect(toggledReactions(before, "👍")).toEqual(after);
  });
});

it("local ids made within one millisecond differ and keep their prefix", () => {
  const ids = [newLocalId(5), newLocalId(5), newLocalId(5)];
  expect(new Set(ids).size).toBe(3);
  ids.forEach((id) => expect(id).toMatch(/^m-5/));
});
