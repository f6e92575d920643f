import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MessengerApp } from "../app/MessengerApp";
import { installFakeHost, type FakeHost } from "../test/fakeHost";

// WebKit accepts a clipboard write only while the page handles the user's click; a write made
// once the service has answered is refused. This clipboard takes items the way WebKit does and
// refuses plain late text, so only a write started within the click gets the link.
class StandInClipboardItem {
  readonly parts: Record<string, Promise<Blob>>;
  constructor(parts: Record<string, Promise<Blob>>) {
    this.parts = parts;
  }
}

let host: FakeHost;
let written: string[];
let write: ReturnType<typeof vi.fn>;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  host = installFakeHost();
  host.secureStore.set("session_token", host.service.issueToken());
  localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user: { name: "Анна" } }));
  written = [];
  write = vi.fn(async (items: StandInClipboardItem[]) => {
    const blob = await items[0].parts["text/plain"];
    written.push(await blob.text());
  });
  writeText = vi.fn(() => Promise.reject(new Error("NotAllowedError")));
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const notice = () => document.querySelector(".tg-group-info .tg-group-notice")?.textContent;

async function openTeamInfo() {
  render(<MessengerApp />);
  const user = userEvent.setup({ delay: null });
  // After the set-up, which puts a clipboard of its own in place.
  vi.stubGlobal("ClipboardItem", StandInClipboardItem);
  vi.stubGlobal("navigator", { ...navigator, clipboard: { write, writeText } });
  await user.click(await screen.findByText("Команда", { selector: ".tg-chat-title" }));
  await user.click(screen.getByTitle("Информация о чате"));
  await waitFor(() =>
    expect(document.querySelector(".tg-group-info")).toHaveAttribute("aria-busy", "false"),
  );
  const info = within(document.querySelector<HTMLElement>(".tg-group-info")!);
  return { user, inviteButton: info.getByRole("button", { name: "Создать приглашение в чат" }) };
}

it("starts the clipboard write within the click and hands it the link once the service made it", async () => {
  const { user, inviteButton } = await openTeamInfo();
  const resume = host.holdServiceCalls();
  await user.click(inviteButton);
  expect(write).toHaveBeenCalledTimes(1);
  expect(host.service.callsTo("POST", "/v2/comm/v1/groups/g-team/invites")).toHaveLength(0);

  resume();
  await waitFor(() => expect(notice()).toBe("Ссылка-приглашение создана и скопирована"));
  const link = document.querySelector<HTMLInputElement>(".tg-invite-link")!.value;
  expect(link).toMatch(/^https:\/\/127\.0\.0\.1:8443\/join\/g-team-/);
  expect(written).toEqual([link]);
  expect(writeText).not.toHaveBeenCalled();
});

it("puts nothing in the clipboard when the service refuses the link", async () => {
  host.service.respondWith("POST", "/v2/comm/v1/groups/g-team/invites", {
    status: 403,
    body: JSON.stringify({ detail: "Приглашать могут только администраторы" }),
  });
  const { user, inviteButton } = await openTeamInfo();
  await user.click(inviteButton);
  await waitFor(() => expect(notice()).toBe("Приглашать могут только администраторы"));
  expect(written).toEqual([]);
  expect(document.querySelector(".tg-invite-link")).toBeNull();
});
