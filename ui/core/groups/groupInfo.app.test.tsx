import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { MessengerApp } from "../MessengerApp";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  host.secureStore.set("session_token", host.service.issueToken());
  localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user: { name: "Анна" } }));
});

type User = ReturnType<typeof userEvent.setup>;

async function start() {
  const view = render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
  await screen.findByText("Иван Смирнов", { selector: ".tg-chat-title" });
  const user = userEvent.setup({ delay: null });
  return { ...view, user };
}

const infoTab = () => document.querySelector<HTMLElement>(".tg-group-info");
const settings = () => document.querySelector<HTMLElement>(".tg-group-settings");
const members = () => document.querySelector<HTMLElement>(".tg-group-members");

/** Opens a conversation from the sidebar and waits until its load has filled the group state. */
async function openChat(user: User, title: string, loaded: () => boolean) {
  await user.click(await screen.findByText(title, { selector: ".tg-chat-title" }));
  await waitFor(() => expect(loaded()).toBe(true));
}

async function openInfo(user: User) {
  if (!document.querySelector(".tg-right-panel")) {
    await user.click(screen.getByTitle("Информация о чате"));
  }
  await waitFor(() => expect(infoTab()).not.toBeNull());
}

const teamLoaded = () => members() !== null;

describe("the Инфо tab of a group", () => {
  it("shows the header, invitations, topics, settings and members of the seeded group", async () => {
    const { user } = await start();
    await openInfo(user);
    await openChat(user, "Команда", teamLoaded);
    const tab = infoTab()!;
    expect(tab.querySelector(".tg-group-name")).toHaveTextContent("Команда");
    expect(tab.querySelector(".tg-group-status")).toHaveTextContent("Группа • 3 участн.");
    expect(tab.querySelector(".tg-group-role")).toHaveTextContent("Ваша роль: owner • Закрытый");
    expect(tab.querySelector(".tg-group-description")).toHaveTextContent("Планёрка в 10:00");
    expect(within(tab).getByText("Создать приглашение в чат")).toBeInTheDocument();
    expect(within(tab).getByText("Темы (вкладки)")).toBeInTheDocument();
    expect(settings()).not.toBeNull();
    expect(members()!.querySelector(".tg-group-heading")).toHaveTextContent("Участники (3)");
  });
});
