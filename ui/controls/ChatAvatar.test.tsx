import { vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeBaseUrl, installFakeHost } from "../test/fakeHost";
import { ChatAvatar } from "./ChatAvatar";

const chat = { initials: "АП", color: "#16a34a", online: true };

async function findImage(container: HTMLElement) {
  await waitFor(() => expect(container.querySelector("img.tg-avatar-img")).not.toBeNull());
  return container.querySelector("img.tg-avatar-img")!;
}

beforeEach(() => {
  installFakeHost();
});

describe("ChatAvatar", () => {
  it("draws the initials on the conversation colour at the given size", () => {
    const { container } = render(<ChatAvatar chat={chat} size={38} fontSize={14} />);
    const avatar = container.querySelector(".tg-avatar") as HTMLElement;
    expect(avatar).toHaveTextContent("АП");
    expect(avatar.style.width).toBe("38px");
    expect(avatar.style.minWidth).toBe("38px");
    expect(avatar.style.fontSize).toBe("14px");
    expect(avatar.style.background).toBe("rgb(22, 163, 74)");
  });

  it.each([
    [true, true, 1],
    [true, false, 0],
    [false, true, 0],
  ])("online dot with show-online %s and online %s: %i", (showOnline, online, dots) => {
    const { container } = render(<ChatAvatar chat={{ ...chat, online }} showOnline={showOnline} />);
    expect(container.querySelectorAll(".tg-online-dot")).toHaveLength(dots);
  });

  it("shows the resolved avatar, and the initials again when the image fails", async () => {
    const { container } = render(<ChatAvatar chat={{ ...chat, avatarUrl: "/a/1.png" }} />);
    expect(container.querySelector(".tg-avatar")).toHaveTextContent("АП");
    const img = await findImage(container);
    expect(img).toHaveAttribute("src", `${fakeBaseUrl}/a/1.png`);
    expect(container.querySelector(".tg-avatar")).not.toHaveTextContent("АП");
    fireEvent.error(img);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector(".tg-avatar")).toHaveTextContent("АП");
  });

  it("drops the old image as soon as the avatar changes", async () => {
    const { rerender, container } = render(
      <ChatAvatar chat={{ ...chat, avatarUrl: "/a/1.png" }} />,
    );
    await findImage(container);
    const host = installFakeHost();
    host.invoke = () => new Promise(() => {});
    rerender(<ChatAvatar chat={{ ...chat, avatarUrl: "/a/2.png" }} />);
    await act(async () => {});
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByText("АП")).toBeInTheDocument();
  });
});

describe("ChatAvatar behind the media proxy", () => {
  // Fresh modules: the host module keeps the proxy it found, and an earlier test leaves a lookup
  // that never answers.
  it("shows a remounted avatar's picture at once, without asking the host again", async () => {
    vi.resetModules();
    const { ChatAvatar: FreshAvatar } = await import("./ChatAvatar");
    const host = installFakeHost();
    host.mediaProxyPort = 41234;
    const first = render(<FreshAvatar chat={{ ...chat, avatarUrl: "/a/proxied.png" }} />);
    const src = (await findImage(first.container)).getAttribute("src");
    expect(src).toMatch(/^http:\/\/127\.0\.0\.1:41234\/media\?url=/);
    first.unmount();
    host.invoke = () => new Promise(() => {});
    const again = render(<FreshAvatar chat={{ ...chat, avatarUrl: "/a/proxied.png" }} />);
    expect(again.container.querySelector("img.tg-avatar-img")).toHaveAttribute("src", src!);
  });
});
