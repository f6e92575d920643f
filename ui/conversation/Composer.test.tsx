// The composer and the message actions, driven through the real root component against the fake
// host: what the user sees in the chat pane and what reaches the service.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { MessengerApp } from "../app/MessengerApp";
import { sessionKey } from "../platform/storage";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { streamBatchApplied } from "../test/streamBatch";
import { menuReactions } from "./MessageActions";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

const ivanMessages = "/v2/comm/v1/conversations/c-ivan/messages";
const ivanUploads = "/v2/comm/v1/conversations/c-ivan/attachments";

type User = ReturnType<typeof userEvent.setup>;

function start() {
  const view = render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
  return { ...view, user: userEvent.setup({ delay: null }) };
}

/** Logged in with a stored session, with Иван's conversation open and loaded. */
async function openIvan() {
  host.secureStore.set("session_token", host.service.issueToken());
  localStorage.setItem(sessionKey, JSON.stringify({ user: { name: "Анна Петрова" } }));
  const app = start();
  await app.user.click(await screen.findByText("Иван Смирнов", { selector: ".tg-chat-title" }));
  await screen.findByText("До встречи!", { selector: ".tg-bubble span span" });
  return app;
}

async function openGuestPreview() {
  const app = start();
  await app.user.click(
    await screen.findByRole("button", { name: "Открыть предпросмотр интерфейса без входа" }),
  );
  await screen.findByRole("textbox", { name: "Сообщение" });
  return app;
}

const composerField = () => screen.getByRole<HTMLTextAreaElement>("textbox", { name: "Сообщение" });

function rows(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>(".tg-messages .tg-msg-row"));
}

function rowWith(text: string): HTMLElement {
  const found = rows().find((r) => r.querySelector(".tg-bubble")?.textContent?.includes(text));
  if (!found) throw new Error(`no message row holds "${text}"`);
  return found;
}

const lastRow = () => rows()[rows().length - 1];

function sidebarPreview(title: string): string {
  const row = screen.getByText(title, { selector: ".tg-chat-title" }).closest(".tg-chat-row")!;
  return row.querySelector(".tg-chat-preview")?.textContent ?? "";
}

const bubbleId = (text: string) =>
  rowWith(text).querySelector(".tg-bubble")?.getAttribute("data-message-id");

/** The id the service stored a message of Иван's conversation under. */
const storedId = (text: string) =>
  String(host.service.messages.get("c-ivan")!.find((m) => m.body === text)?.id);

const chatError = () => document.querySelector(".tg-chat-error");

async function typeAndSend(user: User, text: string) {
  await user.click(composerField());
  await user.paste(text);
  await user.keyboard("{Enter}");
}

function sentBodies(path = ivanMessages): unknown[] {
  return host.service.callsTo("POST", path).map((c) => c.body);
}

describe("sending from the composer", () => {
  it("does nothing for a blank composer and shows the voice button instead of send", async () => {
    const { user } = await openIvan();
    const before = rows().length;
    await user.type(composerField(), "   ");
    expect(screen.queryByTitle("Отправить")).toBeNull();
    expect(screen.getByTitle("Голосовое сообщение")).toBeInTheDocument();
    await user.keyboard("{Enter}");
    expect(rows()).toHaveLength(before);
    expect(sentBodies()).toEqual([]);
    expect(composerField().value).toBe("   ");
  });

  it("Shift+Enter adds a line; Enter sends with inner lines kept, outer blanks removed", async () => {
    const { user } = await openIvan();
    await user.type(composerField(), "  первая{Shift>}{Enter}{/Shift}вторая  ");
    expect(composerField().value).toBe("  первая\nвторая  ");
    expect(sentBodies()).toEqual([]);
    await user.keyboard("{Enter}");
    expect(composerField().value).toBe("");
    expect(lastRow().querySelector(".tg-bubble")).toHaveTextContent("первая вторая");
    expect(lastRow()).toHaveClass("out");
    expect(sidebarPreview("Иван Смирнов")).toBe("Вы: первая\nвторая");
    await waitFor(() => expect(sentBodies()).toEqual([{ body: "первая\nвторая" }]));
  });

  it("replaces the local id by the service's, so later actions name the stored message", async () => {
    const { user } = await openIvan();
    const release = host.holdServiceCalls();
    await typeAndSend(user, "сохранится");
    expect(bubbleId("сохранится")).toMatch(/^m-/);
    release();
    await waitFor(() => expect(sentBodies()).toHaveLength(1));
    const stored = storedId("сохранится");
    await waitFor(() => expect(bubbleId("сохранится")).toBe(stored));
    await user.click(within(rowWith("сохранится")).getByTitle("Удалить"));
    await waitFor(() =>
      expect(host.service.callsTo("DELETE", `${ivanMessages}/${stored}`)).toHaveLength(1),
    );
  });

  it.each([
    ["isComposing", { isComposing: true }],
    ["key code 229", { keyCode: 229 }],
  ])("Enter that confirms an input method's text (%s) does not send", async (_label, init) => {
    const { user } = await openIvan();
    await user.type(composerField(), "привет");
    const before = rows().length;
    fireEvent.keyDown(composerField(), { key: "Enter", code: "Enter", ...init });
    expect(rows()).toHaveLength(before);
    expect(composerField().value).toBe("привет");
    fireEvent.keyDown(composerField(), { key: "Enter", code: "Enter" });
    expect(rows()).toHaveLength(before + 1);
    await waitFor(() => expect(bubbleId("привет")).toBe(storedId("привет")));
    expect(sentBodies()).toEqual([{ body: "привет" }]);
  });

  it("sends a reply: the quote shows at once, the request names it, the preview goes", async () => {
    const { user } = await openIvan();
    await user.click(within(rowWith("Привет! Как дела?")).getByTitle("Ответить"));
    const preview = document.querySelector(".tg-reply-preview")!;
    expect(preview).toHaveTextContent("Ответ для Иван Смирнов");
    expect(preview).toHaveTextContent("Привет! Как дела?");
    const release = host.holdServiceCalls();
    await typeAndSend(user, "Нормально");
    const quote = lastRow().querySelector(".tg-reply-quote");
    expect(quote).toHaveTextContent("Иван Смирнов");
    expect(quote).toHaveTextContent("Привет! Как дела?");
    expect(document.querySelector(".tg-reply-preview")).toBeNull();
    release();
    await waitFor(() => expect(sentBodies()).toEqual([{ body: "Нормально", reply_id: "i1" }]));
  });

  it("the voice button twice sends the voice text as a reply and keeps the reply set", async () => {
    const { user } = await openIvan();
    await user.click(within(rowWith("Привет! Как дела?")).getByTitle("Ответить"));
    await user.click(screen.getByTitle("Голосовое сообщение"));
    expect(composerField()).toHaveAttribute("placeholder", "Запись голосового...");
    expect(screen.getByTitle("Голосовое сообщение")).toHaveClass("active");
    expect(screen.getByTitle("Голосовое сообщение")).toHaveAttribute("aria-pressed", "true");
    expect(document.querySelector(".tg-visually-hidden[role=status]")).toHaveTextContent(
      "Идёт запись голосового сообщения",
    );
    expect(sentBodies()).toEqual([]);
    await user.click(screen.getByTitle("Голосовое сообщение"));
    expect(composerField()).toHaveAttribute("placeholder", "Написать сообщение...");
    expect(lastRow()).toHaveTextContent("🎤 Голосовое сообщение (0:04)");
    expect(document.querySelector(".tg-reply-preview")).toHaveTextContent("Ответ для Иван Смирнов");
    await waitFor(() =>
      expect(sentBodies()).toEqual([{ body: "🎤 Голосовое сообщение (0:04)", reply_id: "i1" }]),
    );
  });

  it("gives two sends within one millisecond ids of their own", async () => {
    const { user } = await openIvan();
    const release = host.holdServiceCalls();
    const now = vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
    try {
      await typeAndSend(user, "один");
      await typeAndSend(user, "два");
    } finally {
      now.mockRestore();
    }
    expect(bubbleId("один")).not.toBe(bubbleId("два"));
    release();
    await waitFor(() => expect(sentBodies()).toHaveLength(2));
    // Each answer renames its own message, not the other one.
    await waitFor(() => expect(bubbleId("один")).toBe(storedId("один")));
    await waitFor(() => expect(bubbleId("два")).toBe(storedId("два")));
    expect(rowWith("один")).toBeInTheDocument();
  });

  it("shows a failed send in the error line, keeps the message, and clears it on the next send", async () => {
    const { user } = await openIvan();
    host.service.respondWith("POST", ivanMessages, {
      status: 503,
      body: JSON.stringify({ detail: "Сервис недоступен" }),
    });
    await typeAndSend(user, "не дойдёт");
    await waitFor(() =>
      expect(chatError()).toHaveTextContent(/^Не отправлено: Сервис недоступен$/),
    );
    expect(rowWith("не дойдёт")).toBeInTheDocument();
    await typeAndSend(user, "дойдёт");
    expect(chatError()).toBeNull();
  });

  it("appends picked emoji to the text with the picker staying open until a send", async () => {
    const { user } = await openIvan();
    await user.type(composerField(), "ура");
    await user.click(screen.getByTitle("Эмодзи"));
    const picker = document.querySelector(".tg-emoji-picker")!;
    expect(
      within(picker as HTMLElement)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["👍", "❤️", "🔥", "😂", "🎉", "🚀", "👀", "💯", "🤔", "✅", "⚡", "🙏"]);
    await user.click(within(picker as HTMLElement).getByText("🔥"));
    await user.click(within(picker as HTMLElement).getByText("🎉"));
    expect(composerField().value).toBe("ура🔥🎉");
    expect(document.querySelector(".tg-emoji-picker")).not.toBeNull();
    await user.click(screen.getByTitle("Отправить"));
    expect(document.querySelector(".tg-emoji-picker")).toBeNull();
    expect(lastRow()).toHaveTextContent("ура🔥🎉");
  });
  it("the picker is a grid the keyboard works: arrows move, Enter picks, Escape gives focus back", async () => {
    const { user } = await openIvan();
    const button = screen.getByRole("button", { name: "Эмодзи" });
    expect(button).toHaveAttribute("aria-haspopup", "grid");
    expect(button).toHaveAttribute("aria-expanded", "false");
    button.focus();
    await user.keyboard("{Enter}");
    const grid = screen.getByRole("grid", { name: "Эмодзи" });
    expect(button).toHaveAttribute("aria-expanded", "true");
    expect(within(grid).getAllByRole("row")).toHaveLength(2);
    const focusedEmoji = () => document.activeElement?.textContent;
    const stops = () =>
      within(grid)
        .getAllByRole("button")
        .filter((b) => b.tabIndex === 0)
        .map((b) => b.textContent);
    expect(focusedEmoji()).toBe("👍");
    await user.keyboard("{ArrowRight}{ArrowRight}{ArrowDown}");
    expect(focusedEmoji()).toBe("🤔");
    expect(stops()).toEqual(["🤔"]);
    await user.keyboard("{Enter}");
    expect(composerField().value).toBe("🤔");
    await user.keyboard("{End}{ArrowDown}{ArrowRight}");
    expect(focusedEmoji()).toBe("🙏");
    await user.keyboard("{Home}{ArrowUp}{ArrowLeft}");
    expect(focusedEmoji()).toBe("👍");
    await user.keyboard(" ");
    expect(composerField().value).toBe("🤔👍");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("grid")).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(button).toHaveAttribute("aria-expanded", "false");
  });
});

describe("the own message arriving on the event stream", () => {
  const stored = {
    id: "srv-7",
    body: "мой текст",
    is_own: true,
    sender_name: "Анна Петрова",
    created_at: "2026-12-16T09:55:00Z",
  };
  const deliver = async () => {
    act(() => {
      const open = host.eventSockets.open();
      expect(open).toHaveLength(1);
      open[0].receive(
        JSON.stringify({ type: "message", conversation_id: "c-ivan", message: stored }),
      );
    });
    await streamBatchApplied();
  };
  const copies = () => rows().filter((r) => r.textContent?.includes("мой текст"));

  it.each([
    ["before the answer to the send", true],
    ["after the answer to the send", false],
  ])("%s leaves one message under the service's id", async (_label, streamFirst) => {
    const { user } = await openIvan();
    host.service.respondWith("POST", ivanMessages, {
      status: 201,
      body: JSON.stringify({ message: stored }),
    });
    const release = host.holdServiceCalls();
    await typeAndSend(user, "мой текст");
    if (streamFirst) {
      await deliver();
      expect(copies()).toHaveLength(2);
    }
    release();
    await waitFor(() => expect(sentBodies()).toHaveLength(1));
    await waitFor(() =>
      expect(
        copies().map((r) => r.querySelector(".tg-bubble")?.getAttribute("data-message-id")),
      ).toEqual(["srv-7"]),
    );
    if (!streamFirst) await deliver();
    expect(copies()).toHaveLength(1);
    const ids = rows().map((r) => r.querySelector(".tg-bubble")?.getAttribute("data-message-id"));
    expect(new Set(ids).size).toBe(ids.length);
  });
});

describe("editing", () => {
  async function startEditing(user: User) {
    await user.click(within(rowWith("Отлично, спасибо")).getByTitle("Редактировать"));
    expect(composerField().value).toBe("Отлично, **спасибо**");
    expect(document.querySelector(".tg-reply-preview")).toHaveTextContent(
      "Редактирование сообщения",
    );
  }

  it("saving the same text still calls the service and ends the edit", async () => {
    const { user } = await openIvan();
    const before = rows().length;
    await startEditing(user);
    await user.click(composerField());
    await user.keyboard("{Enter}");
    expect(composerField().value).toBe("");
    expect(document.querySelector(".tg-reply-preview")).toBeNull();
    expect(rows()).toHaveLength(before);
    await waitFor(() =>
      expect(host.service.callsTo("PATCH", `${ivanMessages}/i2`).map((c) => c.body)).toEqual([
        { body: "Отлично, **спасибо**" },
      ]),
    );
  });

  it("a changed text shows at once; a failure says so and keeps the change", async () => {
    const { user } = await openIvan();
    host.service.respondWith("PATCH", `${ivanMessages}/i2`, {
      status: 403,
      body: JSON.stringify({ detail: "Нельзя" }),
    });
    await startEditing(user);
    await user.clear(composerField());
    await user.type(composerField(), "Исправлено{Enter}");
    expect(rowWith("Исправлено")).toHaveClass("out");
    await waitFor(() => expect(chatError()).toHaveTextContent(/^Не сохранено: Нельзя$/));
    expect(rowWith("Исправлено")).toBeInTheDocument();
  });

  it("editing to blanks does nothing and the edit stays on", async () => {
    const { user } = await openIvan();
    await startEditing(user);
    await user.clear(composerField());
    await user.type(composerField(), "   {Enter}");
    expect(document.querySelector(".tg-reply-preview")).toHaveTextContent(
      "Редактирование сообщения",
    );
    expect(rowWith("Отлично, спасибо")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Отменить редактирование" }));
    expect(composerField().value).toBe("");
    expect(document.querySelector(".tg-reply-preview")).toBeNull();
    expect(host.service.callsTo("PATCH", `${ivanMessages}/i2`)).toEqual([]);
  });

  it("a voice message during an edit is a new message and the edit stays on", async () => {
    const { user } = await openIvan();
    await startEditing(user);
    await user.clear(composerField());
    await user.click(screen.getByTitle("Голосовое сообщение"));
    await user.click(screen.getByTitle("Голосовое сообщение"));
    expect(lastRow()).toHaveTextContent("🎤 Голосовое сообщение (0:04)");
    expect(document.querySelector(".tg-reply-preview")).toHaveTextContent(
      "Редактирование сообщения",
    );
    expect(rowWith("Отлично, спасибо")).toBeInTheDocument();
  });
});

describe("a reply or an edit whose message is no longer in view", () => {
  const savedMessages = "/v2/comm/v1/conversations/c-saved/messages";
  const deleteIt = async (user: User) => {
    await user.click(within(rowWith("Отлично, спасибо")).getByTitle("Удалить"));
    return ivanMessages;
  };
  const openSaved = async (user: User) => {
    await user.click(screen.getByText("Избранное", { selector: ".tg-chat-title" }));
    await screen.findByText("Заметка", { selector: ".tg-bubble span span" });
    return savedMessages;
  };

  it.each([
    ["the edited message is deleted", "Редактировать", deleteIt, ""],
    ["another chat is opened during an edit", "Редактировать", openSaved, ""],
    ["the answered message is deleted", "Ответить", deleteIt, "начато"],
    ["another chat is opened during a reply", "Ответить", openSaved, "начато"],
  ])("%s: the preview goes and Enter sends a new message", async (_, start, leave, kept) => {
    const { user } = await openIvan();
    await user.click(within(rowWith("Отлично, спасибо")).getByTitle(start));
    if (start === "Ответить") await user.type(composerField(), "начато");
    expect(document.querySelector(".tg-reply-preview")).not.toBeNull();
    const path = await leave(user);
    expect(document.querySelector(".tg-reply-preview")).toBeNull();
    // An edit's text was the message's, not the user's; a half-typed reply stays to be sent.
    expect(composerField().value).toBe(kept);
    await user.clear(composerField());
    await typeAndSend(user, "новое");
    await waitFor(() => expect(sentBodies(path)).toEqual([{ body: "новое" }]));
    expect(host.service.callsTo("PATCH", `${ivanMessages}/i2`)).toEqual([]);
    expect(host.service.callsTo("PATCH", `${savedMessages}/i2`)).toEqual([]);
    expect(chatError()).toBeNull();
  });
});

describe("attaching files", () => {
  const files = (n: number) =>
    Array.from(
      { length: n },
      (_, i) => new File([`файл ${i}`], `f${i}.txt`, { type: "text/plain" }),
    );
  const picker = () => screen.getByTestId<HTMLInputElement>("composer-files");

  it("uploads only the first 10 of 12 files and sends them as one message", async () => {
    const { user } = await openIvan();
    await user.upload(picker(), files(12));
    await waitFor(() => expect(sentBodies()).toHaveLength(1));
    const uploads = host.service.callsTo("UPLOAD", ivanUploads);
    expect(uploads.map((c) => (c.body as { filename: string }).filename)).toEqual(
      files(10).map((f) => f.name),
    );
    const sent = sentBodies()[0] as { body: string; attachment_ids: string[] };
    expect(sent.body).toBe("");
    expect(sent.attachment_ids).toHaveLength(10);
    expect(sidebarPreview("Иван Смирнов")).toBe("Вы: 📎 Вложение");
    expect(picker().value).toBe("");
    expect(screen.getByTitle("Прикрепить файл / фото / видео")).toBeEnabled();
  });

  it("sends the text typed before picking as the caption and clears it", async () => {
    const { user } = await openIvan();
    await user.click(within(rowWith("Привет! Как дела?")).getByTitle("Ответить"));
    await user.type(composerField(), "  смотри  ");
    await user.upload(picker(), files(2));
    await waitFor(() => expect(sentBodies()).toHaveLength(1));
    expect(sentBodies()[0]).toMatchObject({ body: "смотри", reply_id: "i1" });
    expect(composerField().value).toBe("");
    // With a caption the reply stays set.
    expect(document.querySelector(".tg-reply-preview")).toHaveTextContent("Ответ для");
  });

  it("is busy while uploading, then shows a refusal unchanged and sends nothing", async () => {
    const { user } = await openIvan();
    await user.type(composerField(), "подпись");
    host.service.respondWith("UPLOAD", ivanUploads, {
      status: 413,
      body: JSON.stringify({ detail: "Файл слишком большой" }),
    });
    const release = host.holdServiceCalls();
    await user.upload(picker(), files(3));
    const busy = await screen.findByTitle("Загрузка файла...");
    expect(busy).toBeDisabled();
    release();
    await waitFor(() => expect(chatError()).toHaveTextContent(/^Файл слишком большой$/));
    expect(screen.getByTitle("Прикрепить файл / фото / видео")).toBeEnabled();
    expect(host.commandsNamed("kivo_upload_file")).toHaveLength(1);
    expect(sentBodies()).toEqual([]);
    expect(composerField().value).toBe("подпись");
    expect(picker().value).toBe("");
  });

  it("keeps the row and its picture as the same elements when the service's id arrives", async () => {
    const { user } = await openIvan();
    // The upload goes through; the send waits, so the row shows first under its local id.
    const releaseUpload = host.holdServiceCalls();
    await user.upload(picker(), [new File(["png"], "фото.png", { type: "image/png" })]);
    await waitFor(() => expect(host.commandsNamed("kivo_upload_file")).toHaveLength(1));
    releaseUpload();
    const releaseSend = host.holdServiceCalls();
    const picture = await screen.findByRole("img", { name: "фото.png" });
    const row = picture.closest(".tg-msg-row")!;
    expect(row.querySelector(".tg-bubble")?.getAttribute("data-message-id")).toMatch(/^m-/);
    releaseSend();
    await waitFor(() => expect(sentBodies()).toHaveLength(1));
    const stored = String(host.service.messages.get("c-ivan")!.at(-1)?.id);
    await waitFor(() =>
      expect(row.querySelector(".tg-bubble")?.getAttribute("data-message-id")).toBe(stored),
    );
    expect(row.isConnected).toBe(true);
    expect(screen.getByRole("img", { name: "фото.png" })).toBe(picture);
    expect(rows().filter((r) => r.querySelector('img[alt="фото.png"]'))).toEqual([row]);
  });

  it("a file that cannot be read stops the pick: the earlier upload is not sent", async () => {
    const { user } = await openIvan();
    const [good, bad, after] = files(3);
    bad.arrayBuffer = () => Promise.reject(new Error("Файл недоступен"));
    await user.upload(picker(), [good, bad, after]);
    await waitFor(() => expect(chatError()).toHaveTextContent("Файл недоступен"));
    expect(host.service.callsTo("UPLOAD", ivanUploads)).toHaveLength(1);
    expect(sentBodies()).toEqual([]);
  });
});

describe("reactions", () => {
  it.each([
    ["none yet", [], "Привет! Как дела?", ["👍 1 mine", ""]],
    [
      "a count of 2 not the user's",
      [{ emoji: "👍", count: 2, mine: false }],
      "Привет! Как дела?",
      ["👍 3 mine", "👍 2"],
    ],
    [
      "the user's only one",
      [{ emoji: "👍", count: 1, mine: true }],
      "Привет! Как дела?",
      ["", "👍 1 mine"],
    ],
  ])("toggling 👍 with %s flips it both ways", async (_label, reactions, text, steps) => {
    host.service.messages.get("c-ivan")![0].reactions = reactions;
    const { user } = await openIvan();
    const chips = () =>
      Array.from(rowWith(text).querySelectorAll(".tg-reaction-chip"))
        .map((c) => c.textContent + (c.classList.contains("mine") ? " mine" : ""))
        .join(",");
    for (const expected of steps) {
      await user.click(within(rowWith(text)).getByTitle("Лайк"));
      expect(chips()).toBe(expected);
    }
    await waitFor(() =>
      expect(host.service.callsTo("POST", `${ivanMessages}/i1/reactions`)).toHaveLength(2),
    );
    expect(host.service.callsTo("POST", `${ivanMessages}/i1/reactions`)[0].body).toEqual({
      emoji: "👍",
    });
  });

  it("a chip in the bubble toggles the user's reaction", async () => {
    const { user } = await openIvan();
    const chip = () => rowWith("Отлично, спасибо").querySelector(".tg-reaction-chip");
    expect(chip()).toHaveAttribute("aria-pressed", "false");
    await user.click(chip()!);
    expect(chip()).toHaveTextContent("👍 2");
    expect(chip()).toHaveClass("mine");
    expect(chip()).toHaveAttribute("aria-pressed", "true");
  });
});

describe("the message menu", () => {
  // The quick reactions come first, as a group of the menu's items.
  const entries = () => {
    const menu = screen.getByRole("menu");
    const reactions = within(within(menu).getByRole("group", { name: "Реакции" }))
      .getAllByRole("menuitem")
      .map((e) => e.textContent);
    expect(reactions).toEqual(menuReactions);
    return within(menu)
      .getAllByRole("menuitem")
      .map((e) => e.textContent)
      .slice(reactions.length);
  };

  it.each([
    [
      "an own message",
      "Отлично, спасибо",
      [
        "Ответить",
        "Копировать текст",
        "Редактировать",
        "Перенести в чат / тему",
        "Просмотры и реакции",
        "Закрепить",
        "Удалить",
      ],
    ],
    [
      "an incoming message",
      "До встречи!",
      [
        "Ответить",
        "Копировать текст",
        "Перенести в чат / тему",
        "Просмотры и реакции",
        "Закрепить",
        "Удалить",
      ],
    ],
  ])("offers the entries for %s", async (_label, text, expected) => {
    const { user } = await openIvan();
    await user.pointer({ keys: "[MouseRight]", target: rowWith(text) });
    expect(entries()).toEqual(expected);
    expect(
      Array.from(document.querySelectorAll(".tg-context-react-btn")).map((b) => b.textContent),
    ).toEqual(["👍", "❤️", "🔥", "😂", "🚀"]);
  });

  it("a message with only an attachment offers no copy", async () => {
    const { user } = await openIvan();
    const photo = rows().find((r) => r.querySelector(".tg-attachments"))!;
    await user.pointer({ keys: "[MouseRight]", target: photo });
    expect(entries()).not.toContain("Копировать текст");
  });

  it("opens inside the window near its lower right corner", async () => {
    await openIvan();
    fireEvent.contextMenu(rowWith("До встречи!"), { clientX: 1010, clientY: 760 });
    const menu = screen.getByRole("menu");
    expect(menu.style.left).toBe(`${window.innerWidth - 210}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 240}px`);
    fireEvent.contextMenu(rowWith("До встречи!"), { clientX: 40, clientY: 50 });
    expect(screen.getByRole("menu").style.left).toBe("40px");
    expect(screen.getByRole("menu").style.top).toBe("50px");
  });

  it("does not reach the layout: the sidebar's menu stays open, a click closes both", async () => {
    const { user } = await openIvan();
    await user.click(screen.getByTitle("Меню"));
    await user.pointer({ keys: "[MouseRight]", target: rowWith("До встречи!") });
    expect(document.querySelector(".tg-hamburger-menu")).not.toBeNull();
    expect(screen.getByRole("menu", { name: "Сообщение" })).toBeInTheDocument();
    await user.click(document.querySelector(".tg-main")!);
    expect(screen.queryByRole("menu", { name: "Сообщение" })).toBeNull();
    expect(document.querySelector(".tg-hamburger-menu")).toBeNull();
  });

  it("a quick reaction toggles and closes the menu", async () => {
    const { user } = await openIvan();
    await user.pointer({ keys: "[MouseRight]", target: rowWith("До встречи!") });
    await user.click(screen.getByRole("menuitem", { name: "Реакция 🚀" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(rowWith("До встречи!").querySelector(".tg-reaction-chip.mine")).toHaveTextContent(
      "🚀 1",
    );
  });

  it("copies the text to the clipboard", async () => {
    const { user } = await openIvan();
    await user.pointer({ keys: "[MouseRight]", target: rowWith("Отлично, спасибо") });
    await user.click(screen.getByRole("menuitem", { name: "Копировать текст" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(await navigator.clipboard.readText()).toBe("Отлично, **спасибо**");
  });

  it("pins through the service and changes nothing locally; deletes at once", async () => {
    const { user } = await openIvan();
    const before = rows().length;
    await user.pointer({ keys: "[MouseRight]", target: rowWith("До встречи!") });
    await user.click(screen.getByRole("menuitem", { name: "Закрепить" }));
    await waitFor(() =>
      expect(host.service.callsTo("POST", `${ivanMessages}/i4/pin`)).toHaveLength(1),
    );
    expect(rows()).toHaveLength(before);
    await user.pointer({ keys: "[MouseRight]", target: rowWith("До встречи!") });
    await user.click(screen.getByRole("menuitem", { name: "Удалить" }));
    expect(rows()).toHaveLength(before - 1);
    expect(() => rowWith("До встречи!")).toThrow();
    await waitFor(() =>
      expect(host.service.callsTo("DELETE", `${ivanMessages}/i4`)).toHaveLength(1),
    );
  });
});

describe("the move dialog", () => {
  async function openMove(user: User, text = "До встречи!") {
    await user.click(
      within(rowWith(text)).getByTitle("Перенести / Переслать в другой чат или тему"),
    );
    return screen.getByRole("dialog", { name: "Перенести сообщение" });
  }

  it("moves into a group topic, leaving the open conversation as it is", async () => {
    const { user } = await openIvan();
    const dialog = await openMove(user);
    expect(dialog).toHaveTextContent("До встречи!");
    const target = within(dialog).getByLabelText("Куда перенести (диалог или группа)");
    // The first conversation of the service that is not the open one.
    expect(target).toHaveDisplayValue("Избранное");
    expect(
      within(target)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Избранное", "Иван Смирнов", "Команда", "Новости KIVO"]);
    const release = host.holdServiceCalls();
    await user.selectOptions(target, "Команда");
    expect(within(dialog).getByText("Загрузка тем группы...")).toBeInTheDocument();
    release();
    const topic = await within(dialog).findByLabelText("Тема (вкладка) в группе");
    expect(
      within(topic)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["💬 Общее", "🚀 Релиз"]);
    await user.selectOptions(topic, "tp-release");
    const loads = host.service.callsTo("GET", ivanMessages).length;
    await user.click(within(dialog).getByRole("button", { name: "Перенести" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(host.service.callsTo("POST", `${ivanMessages}/i4/forward`)[0].body).toEqual({
      target_conversation_id: "g-team",
      target_topic_id: "tp-release",
    });
    expect(host.service.callsTo("GET", ivanMessages)).toHaveLength(loads);
    expect(rowWith("До встречи!")).toBeInTheDocument();
  });

  it("a group with one topic shows no topic choice and sends no topic", async () => {
    host.service.topics.set("g-team", [{ id: "general", title: "Общее", icon: "💬" }]);
    const { user } = await openIvan();
    const dialog = await openMove(user);
    await user.selectOptions(within(dialog).getByRole("combobox"), "Команда");
    await waitFor(() => expect(within(dialog).queryByText("Загрузка тем группы...")).toBeNull());
    expect(within(dialog).getAllByRole("combobox")).toHaveLength(1);
    await user.click(within(dialog).getByRole("button", { name: "Перенести" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(host.service.callsTo("POST", `${ivanMessages}/i4/forward`)[0].body).toEqual({
      target_conversation_id: "g-team",
    });
  });

  it("moving into the open conversation reloads it", async () => {
    const { user } = await openIvan();
    const dialog = await openMove(user);
    await user.selectOptions(within(dialog).getByRole("combobox"), "Иван Смирнов");
    const loads = host.service.callsTo("GET", ivanMessages).length;
    await user.click(within(dialog).getByRole("button", { name: "Перенести" }));
    await waitFor(() => expect(host.service.callsTo("GET", ivanMessages)).toHaveLength(loads + 1));
    // The service's copy of the moved message shows after the reload.
    await waitFor(() =>
      expect(rows().filter((r) => r.textContent?.includes("До встречи!"))).toHaveLength(2),
    );
  });

  it("a failure shows in the dialog, which stays open with the choice kept", async () => {
    const { user } = await openIvan();
    host.service.respondWith("POST", `${ivanMessages}/i4/forward`, {
      status: 403,
      body: JSON.stringify({ detail: "Перенос запрещён" }),
    });
    const dialog = await openMove(user);
    await user.selectOptions(within(dialog).getByRole("combobox"), "Новости KIVO");
    const release = host.holdServiceCalls();
    await user.click(within(dialog).getByRole("button", { name: "Перенести" }));
    expect(within(dialog).getByRole("button", { name: "Перенос..." })).toHaveAttribute(
      "aria-disabled",
      "true",
    );
    release();
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("Перенос запрещён");
    expect(within(dialog).getByRole("button", { name: "Перенести" })).toHaveAttribute(
      "aria-disabled",
      "false",
    );
    expect(within(dialog).getByRole("combobox")).toHaveDisplayValue("Новости KIVO");
    await user.click(within(dialog).getByRole("button", { name: "Отмена" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the views and reactions dialog", () => {
  it("loads and lists who reacted and who viewed", async () => {
    const { user } = await openIvan();
    const release = host.holdServiceCalls();
    await user.pointer({ keys: "[MouseRight]", target: rowWith("До встречи!") });
    await user.click(screen.getByRole("menuitem", { name: "Просмотры и реакции" }));
    const dialog = screen.getByRole("dialog", { name: "Просмотры и реакции" });
    expect(dialog).toHaveTextContent("Загрузка...");
    release();
    expect(await within(dialog).findByText("Реакции (1)")).toBeInTheDocument();
    const lines = Array.from(dialog.querySelectorAll(".tg-details-row")).map((r) =>
      Array.from(r.children).map((c) => c.textContent),
    );
    expect(lines[0]).toEqual(["Иван Смирнов (@ivan)", "👍"]);
    expect(lines[1][0]).toBe("Иван Смирнов (@ivan)");
    expect(lines[1][1]).toMatch(/^\d\d:\d\d$/);
    expect(within(dialog).getByText("Просмотрели (1)")).toBeInTheDocument();
  });

  it("shows the empty texts when the service fails", async () => {
    const { user } = await openIvan();
    host.service.respondWith("GET", `${ivanMessages}/i4/details`, { status: 500, body: "" });
    await user.pointer({ keys: "[MouseRight]", target: rowWith("До встречи!") });
    await user.click(screen.getByRole("menuitem", { name: "Просмотры и реакции" }));
    const dialog = screen.getByRole("dialog", { name: "Просмотры и реакции" });
    expect(await within(dialog).findByText("Реакций пока нет")).toBeInTheDocument();
    expect(within(dialog).getByText("Данных о просмотрах нет")).toBeInTheDocument();
    expect(within(dialog).getByText("Реакции (0)")).toBeInTheDocument();
  });
});

describe("a conversation that is not of the service (guest preview)", () => {
  it("sends, reacts, edits and deletes locally, and offers no service entries", async () => {
    const { user } = await openGuestPreview();
    await typeAndSend(user, "локально");
    expect(lastRow()).toHaveTextContent("локально");
    const toolbarTitles = Array.from(lastRow().querySelectorAll(".tg-mini-action")).map((b) =>
      b.getAttribute("title"),
    );
    expect(toolbarTitles).toEqual(["Ответить", "Редактировать", "Лайк", "Огонь", "Удалить"]);
    await user.pointer({ keys: "[MouseRight]", target: lastRow() });
    expect(
      within(screen.getByRole("menu"))
        .getAllByRole("menuitem")
        .map((e) => e.textContent),
    ).toEqual([...menuReactions, "Ответить", "Копировать текст", "Редактировать", "Удалить"]);
    await user.click(screen.getByRole("menuitem", { name: "Редактировать" }));
    await user.type(composerField(), "!{Enter}");
    expect(lastRow()).toHaveTextContent("локально!");
    await user.click(within(lastRow()).getByTitle("Огонь"));
    expect(lastRow().querySelector(".tg-reaction-chip")).toHaveTextContent("🔥 1");
    await user.click(screen.getByTitle("Прикрепить файл / фото / видео"));
    expect(lastRow()).toHaveTextContent("📎 Отправлен файл (P2P)");
    await user.click(within(lastRow()).getByTitle("Удалить"));
    expect(lastRow()).toHaveTextContent("локально!");
    expect(host.service.calls).toEqual([]);
    expect(host.commandsNamed("kivo_upload_file")).toEqual([]);
  });
});

describe("the slash menu", () => {
  const shown = () =>
    Array.from(document.querySelectorAll(".tg-slash-menu .tg-slash-item .tg-slash-head")).map(
      (h) => h.textContent,
    );

  it.each([
    ["/", ["/привет", "/созвон", "/дз", "/статус"]],
    ["/с", ["/созвон", "/статус"]],
    ["/СТ", ["/статус"]],
    ["/x", []],
    ["/привет ", []],
  ])("for %j lists %j", async (typed, commands) => {
    const { user } = await openIvan();
    await user.type(composerField(), typed);
    expect(document.querySelector(".tg-slash-menu")).not.toBeNull();
    expect(shown().map((h) => h!.split(" — ")[0])).toEqual(commands);
  });

  it("choosing a template puts its text in the composer and the menu goes", async () => {
    const { user } = await openIvan();
    await user.type(composerField(), "/д");
    expect(shown()).toEqual(["/дз — Проверка задания"]);
    await user.click(screen.getByText("/дз — Проверка задания"));
    expect(composerField().value).toBe(
      "Задание принято, отличная работа! Если будут вопросы — пиши.",
    );
    expect(document.querySelector(".tg-slash-menu")).toBeNull();
  });

  it("a typed command is sent as it stands with Enter", async () => {
    const { user } = await openIvan();
    await typeAndSend(user, "/привет");
    expect(lastRow()).toHaveTextContent("/привет");
    expect(document.querySelector(".tg-slash-menu")).toBeNull();
  });

  it("shows for an edited message whose text begins with a slash", async () => {
    host.service.messages.get("c-ivan")![1].body = "/статус сейчас";
    const { user } = await openIvan();
    await user.click(within(rowWith("/статус сейчас")).getByTitle("Редактировать"));
    expect(document.querySelector(".tg-slash-menu")).not.toBeNull();
    expect(shown()).toEqual([]);
  });

  it("uses a stored list, skipping entries that are not templates", async () => {
    localStorage.setItem(
      "kivo_quick_templates_v1",
      JSON.stringify([null, { cmd: "/ok", title: "Ок", text: "Принято" }, { cmd: 5 }, "x"]),
    );
    const { user } = await openIvan();
    await user.type(composerField(), "/");
    expect(shown()).toEqual(["/ok — Ок"]);
  });
});
