import { act, renderHook, waitFor } from "@testing-library/react";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { toMessageItem } from "../service/messageRecord";
import type { ChatItem } from "../service/chatRecord";
import { placeholderChats } from "../service/session";
import { useChatList, type ChatListSession } from "./useChatList";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

function setup(session: ChatListSession | null) {
  const options = {
    onUnauthorized: vi.fn<(s: ChatListSession) => void>(),
    onListLoaded: vi.fn<(s: ChatListSession) => void>(),
    onUpdateResult: vi.fn(),
    onGroupLoaded: vi.fn(),
    onChatSelected: vi.fn(),
  };
  const hook = renderHook(({ s }) => useChatList(s, options), { initialProps: { s: session } });
  return { options, ...hook };
}

const chatById = (chats: ChatItem[], id: string) => chats.find((c) => c.id === id)!;

/** Holds the service calls whose URL contains `part` until the returned function runs. */
function holdCallsTo(part: string) {
  const answer = host.invoke;
  const waiting: (() => void)[] = [];
  host.invoke = (name, args) => {
    const url = String((args?.args as { url?: string } | undefined)?.url ?? "");
    if (name === "kivo_fetch" && url.includes(part)) {
      return new Promise((resolve) => waiting.push(() => resolve(answer(name, args))));
    }
    return answer(name, args);
  };
  const release = async () => {
    await act(async () => waiting.splice(0).forEach((resume) => resume()));
  };
  return Object.assign(release, { pending: () => waiting.length });
}

describe("refreshConversations", () => {
  it("runs the update check first, then loads the list and opens the first conversation", async () => {
    const session = { token: host.service.issueToken() };
    const { result, options } = setup(session);
    await act(() => result.current.refreshConversations(session));

    expect(options.onUpdateResult).toHaveBeenCalledWith(
      expect.objectContaining({ clientVersion: "0.1.0", hasClientUpdate: false }),
    );
    expect(options.onListLoaded).toHaveBeenCalledWith(session);
    expect(result.current.chats.map((c) => c.id)).toEqual([
      "c-saved",
      "c-ivan",
      "g-team",
      "g-news",
    ]);
    expect(result.current.folders).toEqual([
      { id: "f-work", name: "Работа", conv_ids: ["g-team", "c-ivan"] },
    ]);
    expect(result.current.currentChat.id).toBe("c-saved");
    await waitFor(() => expect(result.current.currentChat.messages).toHaveLength(1));
  });

  it("keeps the selected conversation when the new list still holds it", async () => {
    const session = { token: host.service.issueToken() };
    const { result } = setup(session);
    await act(() => result.current.refreshConversations(session));
    act(() => result.current.selectChat(chatById(result.current.chats, "g-team")));
    await act(() => result.current.refreshConversations(session));
    expect(result.current.selectedChatId).toBe("g-team");
    await waitFor(() => expect(result.current.conversationGroup.topics).toHaveLength(2));
  });

  it.each([
    ["an empty list", { status: 200, body: "[]" }],
    ["a server error", { status: 500, body: "" }],
    ["a body that is not JSON", { status: 200, body: "<html>oops</html>" }],
  ])("keeps the placeholder after %s", async (_name, answer) => {
    const session = { token: host.service.issueToken() };
    host.service.respondWith("GET", "/v2/comm/v1/conversations", answer);
    const { result, options } = setup(session);
    await act(() => result.current.refreshConversations(session));
    expect(result.current.chats).toEqual(placeholderChats);
    expect(options.onUnauthorized).not.toHaveBeenCalled();
  });

  it.each([401, 403])("hands a %i to the session's re-login", async (status) => {
    const session = { token: host.service.issueToken() };
    host.service.respondWith("GET", "/v2/comm/v1/conversations", { status, body: "" });
    const { result, options } = setup(session);
    await act(() => result.current.refreshConversations(session));
    expect(options.onUnauthorized).toHaveBeenCalledWith(session);
    expect(options.onListLoaded).not.toHaveBeenCalled();
  });

  it.each([
    [
      "a catch-up keeps them and the topic until the load replaces them",
      true,
      ["m-before"],
      "tp-release",
      { chatId: "g-team", count: 2 },
    ],
    ["a plain reload drops them and returns to the general topic", false, [], "general", null],
  ])(
    "the open conversation's messages during the reload: %s",
    async (_name, catchUp, during, topic, caughtUp) => {
      const session = { token: host.service.issueToken() };
      const { result } = setup(session);
      await act(() => result.current.refreshConversations(session));
      act(() => result.current.selectChat(chatById(result.current.chats, "g-team")));
      await waitFor(() => expect(result.current.conversationGroup.topics).toHaveLength(2));
      act(() => result.current.setSelectedTopicId("tp-release"));
      act(() =>
        result.current.updateChat("g-team", (c) => ({
          ...c,
          messages: [toMessageItem({ id: "m-before", body: "уже на экране" })],
        })),
      );
      host.service.messages.set("g-team", [
        { id: "m-before", body: "уже на экране" },
        { id: "m-missed", body: "пришло без связи" },
      ]);

      const release = holdCallsTo("/conversations/g-team/messages");
      await act(() => result.current.refreshConversations(session, { catchUp }));
      await waitFor(() => expect(release.pending()).toBe(1));
      expect(chatById(result.current.chats, "g-team").messages.map((m) => m.id)).toEqual(during);
      await release();
      await waitFor(() =>
        expect(chatById(result.current.chats, "g-team").messages.map((m) => m.id)).toEqual([
          "m-before",
          "m-missed",
        ]),
      );
      expect(result.current.selectedTopicId).toBe(topic);
      expect(result.current.caughtUp).toEqual(caughtUp);
    },
  );

  it("only checks for updates without a token", async () => {
    const { result, options } = setup(null);
    await act(() => result.current.refreshConversations(null));
    await act(() => result.current.refreshConversations({ token: "" }));
    expect(options.onUpdateResult).toHaveBeenCalledTimes(2);
    expect(host.service.calls).toHaveLength(0);
  });

  it("maps service records with missing fields, nulls and wrong types to their defaults", async () => {
    const session = { token: host.service.issueToken() };
    host.service.respondWith("GET", "/v2/comm/v1/conversations", {
      status: 200,
      body: JSON.stringify({
        items: [{ id: 5, title: null, kind: ["x"], unread: "x" }, null, "junk", { id: "g" }],
        folders: "none",
      }),
    });
    const { result } = setup(session);
    await act(() => result.current.refreshConversations(session));
    expect(result.current.chats.map((c) => [c.id, c.title, c.kind, c.unread])).toEqual([
      ["5", "Диалог 5", "direct", 0],
      ["g", "Диалог g", "direct", 0],
    ]);
    expect(result.current.folders).toEqual([]);
  });

  it("drops a list that arrives after the session has ended", async () => {
    const session = { token: host.service.issueToken() };
    const release = holdCallsTo("/conversations");
    const { result, rerender, options } = setup(session);
    let refresh!: Promise<void>;
    act(() => {
      refresh = result.current.refreshConversations(session);
    });
    await waitFor(() => expect(release.pending()).toBe(1));
    rerender({ s: null });
    act(() => result.current.resetToPlaceholder());
    await release();
    await act(() => refresh);
    expect(result.current.chats).toEqual(placeholderChats);
    expect(options.onListLoaded).not.toHaveBeenCalled();
  });
});

describe("selectChat and loadConversation", () => {
  async function loaded() {
    const session = { token: host.service.issueToken() };
    const hook = setup(session);
    await act(() => hook.result.current.refreshConversations(session));
    await waitFor(() => expect(hook.result.current.currentChat.messages).toHaveLength(1));
    hook.options.onGroupLoaded.mockClear();
    return hook;
  }

  it("clears the unread counter at once and fills the group state of a group", async () => {
    const { result, options } = await loaded();
    const team = chatById(result.current.chats, "g-team");
    act(() => result.current.selectChat(team));
    expect(chatById(result.current.chats, "g-team").unread).toBe(0);
    expect(options.onChatSelected).toHaveBeenCalledWith(team);
    expect(result.current.conversationGroup.topics).toEqual([]);

    await waitFor(() => expect(result.current.conversationGroup.topics).toHaveLength(2));
    expect(result.current.conversationGroup).toMatchObject({
      canCreateTopics: true,
      group: expect.objectContaining({ id: "g-team", my_role: "owner" }),
      members: expect.arrayContaining([expect.objectContaining({ id: "u3" })]),
    });
    expect(options.onGroupLoaded).toHaveBeenCalledTimes(1);
    expect(result.current.currentChat.messages.map((m) => m.id)).toEqual(["t1", "t2"]);
    expect(
      host.service
        .callsTo("GET", "/v2/comm/v1/conversations/g-team/messages")[0]
        .query.get("limit"),
    ).toBe("100");
  });

  it("applies a late answer only as messages when another conversation is selected meanwhile", async () => {
    const { result, options } = await loaded();
    const release = holdCallsTo("g-team");
    act(() => result.current.selectChat(chatById(result.current.chats, "g-team")));
    act(() => result.current.selectChat(chatById(result.current.chats, "c-ivan")));
    await waitFor(() => expect(result.current.currentChat.messages).toHaveLength(4));
    expect(options.onGroupLoaded).toHaveBeenCalledTimes(1);

    act(() => result.current.setSelectedTopicId("chosen"));
    await release();
    await waitFor(() => expect(chatById(result.current.chats, "g-team").messages).toHaveLength(2));
    expect(result.current.selectedChatId).toBe("c-ivan");
    expect(result.current.conversationGroup.topics).toEqual([]);
    expect(result.current.conversationGroup.group).toBeNull();
    expect(result.current.selectedTopicId).toBe("chosen");
    expect(options.onGroupLoaded).toHaveBeenCalledTimes(1);
  });

  it("keeps the previous messages when one of the loads fails", async () => {
    const { result } = await loaded();
    host.service.respondWith("GET", "/v2/comm/v1/conversations/c-saved/messages", {
      status: 500,
      body: "",
    });
    act(() => result.current.appendMessage("c-saved", toMessageItem({ id: "local", body: "x" })));
    await act(() => result.current.loadConversation("c-saved", "saved", host.service.issueToken()));
    expect(result.current.currentChat.messages.map((m) => m.id)).toEqual(["s1", "local"]);
  });

  it("does not load a conversation that is not from the service", async () => {
    const { result } = setup({ token: host.service.issueToken() });
    act(() => result.current.selectChat(placeholderChats[0]));
    await act(async () => {});
    expect(host.service.calls).toHaveLength(0);
  });

  it("appends a delivered message once per id", async () => {
    const { result } = await loaded();
    const delivered = toMessageItem({ id: "s1", body: "снова" });
    act(() => result.current.appendMessage("c-saved", delivered));
    act(() => result.current.appendMessage("c-saved", toMessageItem({ id: "s2", body: "новое" })));
    act(() => result.current.appendMessage("c-saved", toMessageItem({ id: "s2", body: "новое" })));
    expect(result.current.currentChat.messages.map((m) => m.id)).toEqual(["s1", "s2"]);
  });
});

describe("muted folders", () => {
  it("start from storage and are written after every change", () => {
    localStorage.setItem("kivo_muted_folders_v1", '["a", 7]');
    const { result } = setup(null);
    expect(result.current.mutedFolders).toEqual(["a", "7"]);
    act(() => result.current.toggleFolderMuted("a"));
    act(() => result.current.toggleFolderMuted("b"));
    expect(result.current.mutedFolders).toEqual(["7", "b"]);
    expect(localStorage.getItem("kivo_muted_folders_v1")).toBe('["7","b"]');
  });
});
