// A message on its way shows that it waits, a refused one that it failed, with sending it again
// or removing it at hand; the whole application on the fake host.
import { screen, waitFor, within } from "@testing-library/react";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import {
  chatError,
  composerField,
  messagesPath,
  openChat,
  rowWith,
  sentBodies,
  startLoggedIn,
  typeAndSend,
  type User,
} from "../test/messengerHarness";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

const refusal = (status: number, detail: string) => ({
  status,
  body: JSON.stringify({ detail }),
});

const bubble = (text: string) => rowWith(text).querySelector<HTMLElement>(".tg-bubble")!;
const delivered = (text: string) => bubble(text).querySelector(".lucide-check-check") !== null;
const unsentActions = (text: string) =>
  within(rowWith(text)).getByRole("group", { name: "Сообщение не отправлено" });
const mark = (text: string) => within(bubble(text)).queryByRole("img");
const storedIds = (conversationId: string) =>
  (host.service.messages.get(conversationId) ?? []).map((m) => String(m.id));

async function openIvan(user: User) {
  await openChat(user, "Иван Смирнов", "До встречи!");
}

/** Answers the next send into a conversation with a refusal. */
function refuseNextSend(conversationId: string, status = 503, detail = "Сервис недоступен") {
  host.service.respondWith("POST", messagesPath(conversationId), refusal(status, detail));
}

describe("an outgoing message", () => {
  it("waits with a clock while the service has not answered, then shows the double check", async () => {
    const { user } = await startLoggedIn(host);
    await openIvan(user);
    const release = host.holdServiceCalls();
    await typeAndSend(user, "в пути");
    expect(mark("в пути")).toHaveAccessibleName("Отправляется");
    expect(delivered("в пути")).toBe(false);
    release();
    await waitFor(() => expect(delivered("в пути")).toBe(true));
    expect(mark("в пути")).toBeNull();
    expect(bubble("в пути")).not.toHaveClass("unsent");
  });

  it.each([
    ["the service is unavailable", 503, "Сервис недоступен"],
    ["the channel takes no messages from the user", 403, "В канале пишут только администраторы"],
  ])("refused because %s: marked as not sent, never as delivered", async (_n, status, detail) => {
    const { user } = await startLoggedIn(host);
    await openIvan(user);
    refuseNextSend("c-ivan", status, detail);
    await typeAndSend(user, "не дойдёт");
    await waitFor(() => expect(mark("не дойдёт")).toHaveAccessibleName("Не отправлено"));
    expect(delivered("не дойдёт")).toBe(false);
    expect(bubble("не дойдёт")).toHaveClass("unsent");
    expect(chatError()).toHaveTextContent(`Не отправлено: ${detail}`);
    // The composer was emptied; the text lives on in the bubble.
    expect(composerField().value).toBe("");
  });
});

describe("a refused message", () => {
  it("sent again from the keyboard carries the same text, topic and reply and takes the service's id", async () => {
    const { user } = await startLoggedIn(host);
    await user.click(screen.getByText("Команда", { selector: ".tg-chat-title" }));
    await user.click(await screen.findByRole("tab", { name: "🚀Релиз" }));
    await screen.findByText("Готово", { selector: ".tg-bubble span span" });
    await user.click(within(rowWith("Готово")).getByTitle("Ответить"));
    refuseNextSend("g-team");
    await typeAndSend(user, "ещё раз");
    await waitFor(() => expect(mark("ещё раз")).toHaveAccessibleName("Не отправлено"));

    const again = within(rowWith("ещё раз")).getByRole("button", { name: "Отправить снова" });
    again.focus();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(delivered("ещё раз")).toBe(true));
    const [first, second] = sentBodies(host, "g-team");
    expect(first).toEqual({ body: "ещё раз", topic_id: "tp-release", reply_id: "t2" });
    expect(second).toEqual(first);
    expect(storedIds("g-team")).toContain(bubble("ещё раз").getAttribute("data-message-id"));
    expect(
      within(rowWith("ещё раз")).queryByRole("button", { name: "Отправить снова" }),
    ).toBeNull();
    // The send's own success takes its failure off the error line.
    expect(chatError()).toBeNull();
  });

  it("with files is sent again with the same attachments", async () => {
    const { user } = await startLoggedIn(host);
    await openIvan(user);
    refuseNextSend("c-ivan");
    await user.type(composerField(), "подпись");
    await user.upload(screen.getByTestId("composer-files"), [
      new File(["pdf"], "отчёт.pdf", { type: "application/pdf" }),
    ]);
    await waitFor(() => expect(mark("подпись")).toHaveAccessibleName("Не отправлено"));
    await user.click(within(rowWith("подпись")).getByRole("button", { name: "Отправить снова" }));
    await waitFor(() => expect(delivered("подпись")).toBe(true));
    const [first, second] = sentBodies(host, "c-ivan") as { attachment_ids: string[] }[];
    expect(first.attachment_ids).toHaveLength(1);
    expect(second).toEqual(first);
    expect(
      host.service.callsTo("UPLOAD", "/v2/comm/v1/conversations/c-ivan/attachments"),
    ).toHaveLength(1);
  });

  it("edited is changed here only, and sent again with the new text", async () => {
    const { user } = await startLoggedIn(host);
    await openIvan(user);
    refuseNextSend("c-ivan");
    await typeAndSend(user, "опечтка");
    await waitFor(() => expect(mark("опечтка")).toHaveAccessibleName("Не отправлено"));
    await user.click(within(rowWith("опечтка")).getByTitle("Редактировать"));
    await user.clear(composerField());
    await typeAndSend(user, "опечатка");
    expect(mark("опечатка")).toHaveAccessibleName("Не отправлено");
    expect(host.service.calls.filter((c) => c.method === "PATCH")).toEqual([]);
    expect(chatError()).toBeNull();
    await user.click(within(rowWith("опечатка")).getByRole("button", { name: "Отправить снова" }));
    await waitFor(() => expect(delivered("опечатка")).toBe(true));
    expect(sentBodies(host, "c-ivan")).toEqual([{ body: "опечтка" }, { body: "опечатка" }]);
  });

  it("refused again stays marked and offers sending once more", async () => {
    const { user } = await startLoggedIn(host);
    await openIvan(user);
    refuseNextSend("c-ivan");
    await typeAndSend(user, "упрямое");
    await waitFor(() => expect(mark("упрямое")).toHaveAccessibleName("Не отправлено"));
    refuseNextSend("c-ivan", 500, "Сбой");
    await user.click(within(rowWith("упрямое")).getByRole("button", { name: "Отправить снова" }));
    await waitFor(() => expect(chatError()).toHaveTextContent("Не отправлено: Сбой"));
    expect(mark("упрямое")).toHaveAccessibleName("Не отправлено");
    expect(sentBodies(host, "c-ivan")).toHaveLength(2);
  });

  it.each([
    [
      "its own button",
      () => within(unsentActions("лишнее")).getByRole("button", { name: "Удалить" }),
    ],
    ["the toolbar", () => within(rowWith("лишнее")).getByTitle("Удалить")],
  ])("removed with %s goes without asking the service to delete anything", async (_n, button) => {
    const { user } = await startLoggedIn(host);
    await openIvan(user);
    refuseNextSend("c-ivan");
    await typeAndSend(user, "лишнее");
    await waitFor(() => expect(mark("лишнее")).toHaveAccessibleName("Не отправлено"));
    await user.click(button());
    expect(() => rowWith("лишнее")).toThrow();
    expect(host.service.calls.filter((c) => c.method === "DELETE")).toEqual([]);
  });

  it("stays when its conversation is opened again", async () => {
    const { user } = await startLoggedIn(host);
    await openIvan(user);
    refuseNextSend("c-ivan");
    await typeAndSend(user, "не потеряется");
    await waitFor(() => expect(mark("не потеряется")).toHaveAccessibleName("Не отправлено"));
    await openChat(user, "Избранное", "Заметка");
    await openIvan(user);
    const loads = host.service.callsTo("GET", messagesPath("c-ivan")).length;
    expect(loads).toBe(2);
    expect(mark("не потеряется")).toHaveAccessibleName("Не отправлено");
  });
});

describe("the chat error line", () => {
  it("a send's success takes away the failure of a send that ended before it", async () => {
    const { user } = await startLoggedIn(host);
    await openIvan(user);
    refuseNextSend("c-ivan");
    const release = host.holdServiceCalls();
    await typeAndSend(user, "первое");
    await typeAndSend(user, "второе");
    release();
    await waitFor(() => expect(delivered("второе")).toBe(true));
    expect(mark("первое")).toHaveAccessibleName("Не отправлено");
    expect(chatError()).toBeNull();
  });

  it("a refused group deletion goes when leaving that group succeeds", async () => {
    const { user } = await startLoggedIn(host);
    await openIvan(user);
    host.service.respondWith(
      "DELETE",
      "/v2/comm/v1/groups/g-news",
      refusal(403, "Удалить группу может только её владелец"),
    );
    const groupRow = () => screen.getByText("Новости KIVO", { selector: ".tg-chat-title" });
    await user.pointer({ keys: "[MouseRight]", target: groupRow() });
    await user.click(screen.getByText("Удалить группу"));
    await waitFor(() =>
      expect(chatError()).toHaveTextContent("Удалить группу может только её владелец"),
    );
    await user.pointer({ keys: "[MouseRight]", target: groupRow() });
    await user.click(screen.getByText("Выйти из группы"));
    await waitFor(() =>
      expect(screen.queryByText("Новости KIVO", { selector: ".tg-chat-title" })).toBeNull(),
    );
    expect(chatError()).toBeNull();
  });

  it("a failure of another kind stays after a send succeeds", async () => {
    const { user } = await startLoggedIn(host);
    await openIvan(user);
    const release = host.holdServiceCalls();
    await typeAndSend(user, "пока ждёт");
    host.service.respondWith("POST", "/v2/comm/v1/groups/g-news/leave", refusal(403, "Нельзя"));
    await user.pointer({
      keys: "[MouseRight]",
      target: screen.getByText("Новости KIVO", { selector: ".tg-chat-title" }),
    });
    await user.click(screen.getByText("Выйти из группы"));
    release();
    await waitFor(() => expect(chatError()).toHaveTextContent("Нельзя"));
    await waitFor(() => expect(delivered("пока ждёт")).toBe(true));
    expect(chatError()).toHaveTextContent("Нельзя");
  });
});
