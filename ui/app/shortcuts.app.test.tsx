// The layout's keyboard shortcuts, through the real root component against the fake host.
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MessengerApp } from "./MessengerApp";
import { sessionKey } from "../platform/storage";
import { installFakeHost } from "../test/fakeHost";

beforeEach(() => {
  const host = installFakeHost();
  host.secureStore.set("session_token", host.service.issueToken());
  localStorage.setItem(sessionKey, JSON.stringify({ user: { name: "Анна Петрова" } }));
});

async function start() {
  render(<MessengerApp />);
  const user = userEvent.setup({ delay: null });
  // The service's list, not the placeholder shown before it arrives.
  await screen.findByText("Новости KIVO", { selector: ".tg-chat-title" });
  return user;
}

const listed = () =>
  Array.from(document.querySelectorAll(".tg-chat-list .tg-chat-title")).map((t) => t.textContent);
const openTitle = () => document.querySelector(".tg-header-name")?.textContent;

describe("keyboard shortcuts", () => {
  it.each([
    ["Ctrl+K", "{Control>}k{/Control}"],
    ["Ctrl+K on a Russian layout", "{Control>}[KeyK]{/Control}"],
  ])("%s focuses the conversation search", async (_name, keys) => {
    const user = await start();
    await user.click(screen.getByText("Иван Смирнов", { selector: ".tg-chat-title" }));
    await user.keyboard(keys);
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Поиск"));
  });

  it("Ctrl+F opens the in-chat search with its field focused, and focuses it again later", async () => {
    const user = await start();
    await user.keyboard("{Control>}f{/Control}");
    const field = screen.getByPlaceholderText("Поиск по сообщениям в этом чате...");
    expect(document.activeElement).toBe(field);
    await user.click(screen.getByRole("textbox", { name: "Сообщение" }));
    await user.keyboard("{Control>}f{/Control}");
    expect(document.activeElement).toBe(field);
  });

  it("Alt+Down and Alt+Up walk the list in its shown order and stop at its ends", async () => {
    const user = await start();
    const order = listed();
    expect(order.length).toBeGreaterThan(2);
    await user.click(screen.getByText(order[0]!, { selector: ".tg-chat-title" }));
    for (const title of order.slice(1)) {
      await user.keyboard("{Alt>}{ArrowDown}{/Alt}");
      expect(openTitle()).toBe(title);
    }
    await user.keyboard("{Alt>}{ArrowDown}{/Alt}");
    expect(openTitle()).toBe(order[order.length - 1]);
    await user.keyboard("{Alt>}{ArrowUp}{/Alt}");
    expect(openTitle()).toBe(order[order.length - 2]);
  });

  it("Alt+Down keeps to the chosen folder", async () => {
    const user = await start();
    const folder = screen
      .getAllByRole("tab")
      .find((b) => b.classList.contains("tg-folder-tab") && b.textContent?.startsWith("Работа"))!;
    await user.click(folder);
    const order = listed();
    expect([...order].sort()).toEqual(["Иван Смирнов", "Команда"]);
    await user.click(screen.getByText(order[0]!, { selector: ".tg-chat-title" }));
    await user.keyboard("{Alt>}{ArrowDown}{/Alt}");
    expect(openTitle()).toBe(order[1]);
    await user.keyboard("{Alt>}{ArrowDown}{/Alt}");
    expect(openTitle()).toBe(order[1]);
  });
});
