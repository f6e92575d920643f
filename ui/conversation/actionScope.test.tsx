// Work begun in one conversation finishes there, whatever is open by then: the whole application
// on the fake host, another conversation opened while an upload runs or an overlay is open.
import { screen, waitFor, within } from "@testing-library/react";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import {
  activeChatTitle,
  openChat,
  openFromNotification,
  rowWith,
  sentBodies,
  startLoggedIn,
  type User,
} from "../test/messengerHarness";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

const picker = () => screen.getByTestId<HTMLInputElement>("composer-files");
const photo = () => new File(["png"], "фото.png", { type: "image/png" });
const replyPreview = () => document.querySelector(".tg-reply-preview:not(.tg-edit-preview)");

const releaseTab = () => screen.findByRole("tab", { name: "🚀Релиз" });

async function openTeamRelease(user: User) {
  await user.click(screen.getByText("Команда", { selector: ".tg-chat-title" }));
  await user.click(await releaseTab());
  await screen.findByText("Готово", { selector: ".tg-bubble span span" });
}

async function openIvan(user: User) {
  await openChat(user, "Иван Смирнов", "До встречи!");
}

describe("an upload that ends after another conversation was opened", () => {
  it("goes into the topic it was picked in, and leaves the reply set in the other chat", async () => {
    const { user } = await startLoggedIn(host);
    await openTeamRelease(user);
    const release = host.holdServiceCalls("uploads");
    await user.upload(picker(), [photo()]);

    await openIvan(user);
    await user.click(within(rowWith("Привет! Как дела?")).getByTitle("Ответить"));
    release();

    await waitFor(() => expect(sentBodies(host, "g-team")).toHaveLength(1));
    const [sent] = sentBodies(host, "g-team") as Record<string, unknown>[];
    expect(sent).toEqual({
      body: "",
      topic_id: "tp-release",
      attachment_ids: [expect.any(String)],
    });
    expect(sentBodies(host, "c-ivan")).toEqual([]);
    // The reply set in Иван's chat is still there for Иван's next message.
    expect(replyPreview()).toHaveTextContent("Ответ для Иван Смирнов");
    expect(activeChatTitle()).toBe("Иван Смирнов");
  });

  it("answers the message the reply named when it was picked, without the other's topic", async () => {
    const { user } = await startLoggedIn(host);
    await openIvan(user);
    await user.click(within(rowWith("Привет! Как дела?")).getByTitle("Ответить"));
    const release = host.holdServiceCalls("uploads");
    await user.upload(picker(), [photo()]);

    await openTeamRelease(user);
    release();

    await waitFor(() => expect(sentBodies(host, "c-ivan")).toHaveLength(1));
    expect(sentBodies(host, "c-ivan")[0]).toEqual({
      body: "",
      reply_id: "i1",
      attachment_ids: [expect.any(String)],
    });
    expect(sentBodies(host, "g-team")).toEqual([]);
  });
});

describe("overlays of a message when another conversation opens under them", () => {
  const openMenu = async (user: User) => {
    await user.pointer({ keys: "[MouseRight]", target: rowWith("До встречи!") });
    return screen.getByRole("menu");
  };
  const openMove = async (user: User) => {
    await user.click(
      within(rowWith("До встречи!")).getByTitle("Перенести / Переслать в другой чат или тему"),
    );
    return screen.getByRole("dialog", { name: "Перенести сообщение" });
  };
  const openDetails = async (user: User) => {
    await user.click(await openMenu(user).then((m) => within(m).getByText("Просмотры и реакции")));
    return screen.getByRole("dialog", { name: "Просмотры и реакции" });
  };

  it.each([
    ["the message menu", openMenu],
    ["the move dialog", openMove],
    ["the views and reactions dialog", openDetails],
  ])("%s closes and stays closed", async (_name, open) => {
    const { user } = await startLoggedIn(host);
    await openIvan(user);
    const overlay = await open(user);
    expect(overlay).toBeInTheDocument();

    openFromNotification("g-team");
    await releaseTab();
    expect(overlay).not.toBeInTheDocument();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();

    // Back in the conversation it was opened in, nothing comes back by itself.
    openFromNotification("c-ivan");
    await screen.findByText("До встречи!", { selector: ".tg-bubble span span" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a move started before the change went to the message's own conversation", async () => {
    const { user } = await startLoggedIn(host);
    await openIvan(user);
    const dialog = await openMove(user);
    const release = host.holdServiceCalls();
    await user.click(within(dialog).getByRole("button", { name: "Перенести" }));
    openFromNotification("g-team");
    release();
    await releaseTab();
    await waitFor(() =>
      expect(
        host.service.callsTo("POST", "/v2/comm/v1/conversations/c-ivan/messages/i4/forward"),
      ).toHaveLength(1),
    );
    expect(
      host.service.calls.filter((c) =>
        c.path.startsWith("/v2/comm/v1/conversations/g-team/messages/"),
      ),
    ).toEqual([]);
  });
});
