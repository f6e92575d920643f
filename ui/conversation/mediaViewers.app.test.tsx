import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MessengerApp } from "../app/MessengerApp";
import { fakeBaseUrl, installFakeHost, type FakeHost } from "../test/fakeHost";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  host.secureStore.set("session_token", host.service.issueToken());
  localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user: { name: "Анна" } }));
});

async function openIvan() {
  const view = render(<MessengerApp />);
  const user = userEvent.setup({ delay: null });
  await user.click(await screen.findByText("Иван Смирнов"));
  return { ...view, user };
}

describe("outside videos and images in the layout", () => {
  it("a linked video shows its card under the text and plays in the player over the layout", async () => {
    const id = "e".repeat(32);
    host.service.messages.get("c-ivan")!.push({
      id: "i9",
      sender_name: "Иван Смирнов",
      is_own: false,
      body: `Смотри (https://rutube.ru/video/${id}/)`,
      created_at: "2026-12-16T09:30:00Z",
    });
    const { user, container } = await openIvan();
    const card = await screen.findByText(`Видео ${id}`);
    expect(card.closest(".tg-bubble")).toHaveTextContent("Смотри");
    await user.click(card);
    const frame = container.querySelector("iframe.tg-video-player-frame");
    expect(frame).toHaveAttribute("src", `https://rutube.ru/play/embed/${id}/`);
    expect(container.querySelector(".tg-video-player-caption")).toHaveTextContent(
      `Видео ${id} (RUTUBE)`,
    );
    await user.click(screen.getByLabelText("Закрыть"));
    expect(container.querySelector("iframe")).toBeNull();
  });

  it("links end where the sentence does: in the bubble, in the links tab and as video cards", async () => {
    host.service.messages.get("c-ivan")!.push({
      id: "i9",
      sender_name: "Иван Смирнов",
      is_own: false,
      body: "Читай [гайд](https://example.com/kivo/guide), смотри https://youtu.be/aB3_-9xYz04.",
      created_at: "2026-12-16T09:30:00Z",
    });
    const { user, container } = await openIvan();
    const bubble = (await screen.findByText("гайд")).closest<HTMLElement>(".tg-bubble")!;
    expect(await within(bubble).findByRole("button", { name: /^YouTube:/ })).toBeInTheDocument();
    expect(
      [...bubble.querySelectorAll("a.tg-msg-link")].map((a) => a.getAttribute("href")),
    ).toEqual(["https://example.com/kivo/guide", "https://youtu.be/aB3_-9xYz04"]);
    await user.click(screen.getByTitle("Информация о чате"));
    const panel = container.querySelector<HTMLElement>("aside.tg-right-panel")!;
    await user.click(within(panel).getByRole("tab", { name: "Ссылки" }));
    expect(
      [...panel.querySelectorAll("a.tg-panel-link")].map((a) => a.getAttribute("href")),
    ).toEqual(["https://example.com/kivo/guide", "https://youtu.be/aB3_-9xYz04"]);
  });

  it("an image of a bubble opens the lightbox, which closes on its background", async () => {
    const { user, container } = await openIvan();
    await user.click(await screen.findByAltText("photo.jpg"));
    const dialog = screen.getByRole("dialog", { name: "photo.jpg" });
    const shown = within(dialog).getByAltText("photo.jpg");
    expect(shown).toHaveAttribute("src", `${fakeBaseUrl}/v2/comm/v1/attachments/a1`);
    await user.click(shown);
    expect(container.querySelector(".tg-lightbox")).not.toBeNull();
    await user.click(container.querySelector(".tg-lightbox")!);
    await waitFor(() => expect(container.querySelector(".tg-lightbox")).toBeNull());
  });

  it("the lightbox is a modal dialog from the keyboard: focus inside, kept there, given back", async () => {
    const { user } = await openIvan();
    const opener = await screen.findByRole("button", { name: "photo.jpg" });
    opener.focus();
    await user.keyboard("{Enter}");
    const dialog = screen.getByRole("dialog", { name: "photo.jpg" });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    const close = within(dialog).getByRole("button", { name: "Закрыть" });
    expect(document.activeElement).toBe(close);
    await user.tab();
    expect(document.activeElement).toBe(close);
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(close);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);

    await user.keyboard(" ");
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Закрыть" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
