// Focus and keys around the composer, through the real root component against the fake host:
// after a pointer action typing goes on in the composer, and the template menu, the emoji picker
// and the in-chat search answer the keyboard.
import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MessengerApp } from "../app/MessengerApp";
import { sessionKey } from "../platform/storage";
import { installFakeHost, type FakeHost } from "../test/fakeHost";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  host.secureStore.set("session_token", host.service.issueToken());
  localStorage.setItem(sessionKey, JSON.stringify({ user: { name: "Анна Петрова" } }));
});

async function openIvan() {
  render(<MessengerApp />);
  const user = userEvent.setup({ delay: null });
  await user.click(await screen.findByText("Иван Смирнов", { selector: ".tg-chat-title" }));
  await screen.findByText("До встречи!", { selector: ".tg-bubble span span" });
  return user;
}

const composerField = () => screen.getByRole<HTMLTextAreaElement>("textbox", { name: "Сообщение" });

function rowWith(text: string): HTMLElement {
  const rows = Array.from(document.querySelectorAll<HTMLElement>(".tg-messages .tg-msg-row"));
  const found = rows.find((r) => r.querySelector(".tg-bubble")?.textContent?.includes(text));
  if (!found) throw new Error(`no message row holds "${text}"`);
  return found;
}

/** The composer has focus with the caret after its whole text. */
function expectCaretAtEnd() {
  const field = composerField();
  expect(document.activeElement).toBe(field);
  expect(field.selectionStart).toBe(field.value.length);
  expect(field.selectionEnd).toBe(field.value.length);
}

describe("focus after a pointer action", () => {
  it.each([
    ["Ответить from the hover toolbar", "toolbar", "Ответить", ""],
    ["Редактировать from the hover toolbar", "toolbar", "Редактировать", "Отлично, **спасибо**"],
    ["Ответить from the message menu", "menu", "Ответить", ""],
    ["Редактировать from the message menu", "menu", "Редактировать", "Отлично, **спасибо**"],
  ])("%s puts the caret at the end of the composer", async (_name, where, action, text) => {
    const user = await openIvan();
    const row = rowWith("Отлично");
    if (where === "toolbar") {
      await user.click(within(row).getByTitle(action));
    } else {
      await user.pointer({ keys: "[MouseRight]", target: row.querySelector(".tg-bubble")! });
      await user.click(within(screen.getByRole("menu")).getByText(action));
    }
    expect(composerField().value).toBe(text);
    expectCaretAtEnd();
    await user.keyboard("!");
    expect(composerField().value).toBe(text + "!");
  });

  it("choosing a template with the pointer leaves the caret after its text", async () => {
    const user = await openIvan();
    await user.type(composerField(), "/д");
    await user.click(screen.getByRole("option", { name: /\/дз/ }));
    expect(composerField().value).toBe(
      "Задание принято, отличная работа! Если будут вопросы — пиши.",
    );
    expectCaretAtEnd();
  });
});

describe("the template menu from the keyboard", () => {
  it("arrows mark an option the composer points at and Enter takes it instead of sending", async () => {
    const user = await openIvan();
    await user.type(composerField(), "/с");
    const menu = screen.getByRole("listbox", { name: "Шаблоны" });
    const options = within(menu).getAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual([
      expect.stringMatching(/^\/созвон/),
      expect.stringMatching(/^\/статус/),
    ]);
    expect(composerField()).not.toHaveAttribute("aria-activedescendant");

    const marked = () => composerField().getAttribute("aria-activedescendant");
    const selected = () => options.filter((o) => o.getAttribute("aria-selected") === "true");
    await user.keyboard("{ArrowDown}");
    expect(marked()).toBe(options[0].id);
    expect(selected()).toEqual([options[0]]);
    await user.keyboard("{ArrowDown}");
    expect(marked()).toBe(options[1].id);
    await user.keyboard("{ArrowDown}");
    expect(marked()).toBe(options[0].id);
    await user.keyboard("{ArrowUp}");
    expect(marked()).toBe(options[1].id);

    await user.keyboard("{Enter}");
    expect(composerField().value).toBe("Подскажи, пожалуйста, на каком этапе сейчас задача?");
    expect(screen.queryByRole("listbox", { name: "Шаблоны" })).toBeNull();
    expect(host.service.callsTo("POST", "/v2/comm/v1/conversations/c-ivan/messages")).toEqual([]);
    expectCaretAtEnd();
  });

  it("Escape closes the menu and leaves the text; typing on shows it again", async () => {
    const user = await openIvan();
    await user.type(composerField(), "/с");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox", { name: "Шаблоны" })).toBeNull();
    expect(composerField().value).toBe("/с");
    await user.keyboard("т");
    expect(
      within(screen.getByRole("listbox", { name: "Шаблоны" })).getAllByRole("option"),
    ).toHaveLength(1);
  });
});

describe("Escape and the conversation change close the composer's overlays", () => {
  it("Escape closes the emoji picker", async () => {
    const user = await openIvan();
    await user.click(screen.getByTitle("Эмодзи"));
    expect(document.querySelector(".tg-emoji-picker")).not.toBeNull();
    await user.keyboard("{Escape}");
    expect(document.querySelector(".tg-emoji-picker")).toBeNull();
  });

  it("opening another conversation closes the emoji picker", async () => {
    const user = await openIvan();
    await user.click(screen.getByTitle("Эмодзи"));
    await user.click(screen.getByText("Команда", { selector: ".tg-chat-title" }));
    expect(document.querySelector(".tg-emoji-picker")).toBeNull();
  });

  it("Escape closes the in-chat search and shows every message again", async () => {
    const user = await openIvan();
    await user.click(screen.getByTitle("Поиск сообщений в чате"));
    await user.keyboard("спасибо");
    expect(document.querySelectorAll(".tg-messages .tg-msg-row")).toHaveLength(1);
    await user.keyboard("{Escape}");
    expect(screen.queryByPlaceholderText("Поиск по сообщениям в этом чате...")).toBeNull();
    expect(document.querySelectorAll(".tg-messages .tg-msg-row").length).toBeGreaterThan(1);
  });
});

describe("Up in the composer", () => {
  it("edits one's last message when the composer is empty, and only then", async () => {
    const user = await openIvan();
    await user.click(composerField());
    await user.keyboard("x{ArrowUp}");
    expect(screen.queryByText("Редактирование сообщения")).toBeNull();
    await user.keyboard("{Backspace}{ArrowUp}");
    expect(screen.getByText("Редактирование сообщения")).toBeInTheDocument();
    expect(composerField().value).toBe("Отлично, **спасибо**");
    expectCaretAtEnd();
  });
});
