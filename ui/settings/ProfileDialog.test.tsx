import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { ServiceUser } from "../service/auth";
import type { UpdateChannel } from "../platform/config";
import type { UpdateCheckResult } from "../service/update";
import { ProfileDialog } from "./ProfileDialog";

function result(latest: string, install?: () => Promise<void>): UpdateCheckResult {
  return {
    clientVersion: "0.1.0",
    latestClientVersion: latest,
    hasClientUpdate: latest !== "0.1.0",
    checkedAt: "10:00",
    source: install ? "shell-updater" : "server",
    installUpdate: install,
  };
}

function show(options: {
  loggedIn?: boolean;
  user?: ServiceUser;
  update?: UpdateCheckResult | null;
  channel?: UpdateChannel;
}) {
  const actions = { onLogout: vi.fn(), onCheckUpdates: vi.fn(), onClose: vi.fn() };
  const view = render(
    <ProfileDialog
      loggedIn={options.loggedIn ?? true}
      user={options.user}
      clientVersion="0.1.0"
      update={options.update ?? null}
      updateChannel={options.channel ?? "self"}
      {...actions}
    />,
  );
  const card = (cls: string) => view.container.querySelector(`.${cls}`) as HTMLElement;
  return {
    ...actions,
    account: card("tg-profile-account"),
    updateCard: card("tg-profile-update"),
    user: userEvent.setup({ delay: null }),
  };
}

describe("the account card", () => {
  it.each([
    [
      "a full user",
      true,
      { name: "Анна Петрова", username: "anna", email: "anna@example.test" },
      "Анна Петрова",
      "anna@example.test",
      "Выйти из аккаунта",
    ],
    [
      "a user without email",
      true,
      { name: "Анна" },
      "Анна",
      "Выполнен вход через единый аккаунт сайта",
      "Выйти из аккаунта",
    ],
    [
      "only a username",
      true,
      { username: "anna", email: "" },
      "anna",
      "Выполнен вход через единый аккаунт сайта",
      "Выйти из аккаунта",
    ],
    [
      "no name and no username",
      true,
      { email: "a@example.test" },
      "Аккаунт KIVO",
      "a@example.test",
      "Выйти из аккаунта",
    ],
    [
      "mistyped fields",
      true,
      { name: 7, username: ["x"], email: { at: 1 } },
      "Аккаунт KIVO",
      "Выполнен вход через единый аккаунт сайта",
      "Выйти из аккаунта",
    ],
    [
      "a session without user",
      true,
      undefined,
      "Аккаунт KIVO",
      "Выполнен вход через единый аккаунт сайта",
      "Выйти из аккаунта",
    ],
    [
      "the guest preview",
      false,
      undefined,
      "Гостевой предпросмотр",
      "Войдите под своим аккаунтом (email, ник или телефон), чтобы загрузить ваши чаты.",
      "Перейти ко входу",
    ],
  ])("%s", async (_label, loggedIn, user, name, desc, logoutText) => {
    const shown = show({ loggedIn, user: user as ServiceUser | undefined });
    expect(within(shown.account).getByText(name)).toHaveClass("tg-star-name");
    expect(within(shown.account).getByText(desc)).toHaveClass("tg-star-desc");
    await shown.user.click(screen.getByRole("button", { name: logoutText }));
    expect(shown.onLogout).toHaveBeenCalledTimes(1);
  });
});

describe("the update card and its button", () => {
  const install = () => Promise.resolve();
  const current = "Установлена актуальная версия клиента.";
  const packageNote = "Обновления приходят через менеджер пакетов системы.";
  const offNote = "Самообновление в этой сборке выключено.";
  it.each([
    ["no check finished yet", "self", null, current, null, null],
    [
      "the updater's offer",
      "self",
      result("0.2.0", install),
      "Доступна новая версия клиента 0.2.0!",
      null,
      "Установить v0.2.0",
    ],
    [
      "the version file's offer, no action",
      "self",
      result("0.2.0"),
      "Доступна новая версия клиента 0.2.0!",
      null,
      null,
    ],
    [
      "an older version from the file",
      "self",
      result("0.0.9"),
      "Доступна новая версия клиента 0.0.9!",
      null,
      null,
    ],
    ["no update", "self", result("0.1.0"), current, null, null],
    [
      "a package copy with the updater's offer",
      "package",
      result("0.2.0", install),
      "Доступна новая версия клиента 0.2.0!",
      packageNote,
      null,
    ],
    ["a package copy without update", "package", result("0.1.0"), current, packageNote, null],
    [
      "a build without self-update, with an offer",
      "off",
      result("0.2.0", install),
      "Доступна новая версия клиента 0.2.0!",
      offNote,
      null,
    ],
    ["a build without self-update", "off", null, null, offNote, null],
    ["a build without self-update, no offer", "off", result("0.1.0"), null, offNote, null],
  ] as const)("%s", (_label, channel, update, desc, note, installText) => {
    const shown = show({ channel, update });
    expect(within(shown.updateCard).getByText("Обновление клиента • v0.1.0")).toHaveClass(
      "tg-star-name",
    );
    if (desc) expect(within(shown.updateCard).getByText(desc)).toHaveClass("tg-star-desc");
    else expect(within(shown.updateCard).queryByText(current)).toBeNull();
    const notes = [packageNote, offNote].filter((text) =>
      within(shown.updateCard).queryByText(text),
    );
    expect(notes).toEqual(note ? [note] : []);
    if (installText) {
      expect(screen.getByRole("button", { name: installText })).toHaveClass("tg-btn-primary");
      expect(screen.queryByRole("button", { name: "Проверить обновления" })).toBeNull();
    } else {
      expect(screen.queryByRole("button", { name: /^Установить/ })).toBeNull();
      expect(screen.getByRole("button", { name: "Проверить обновления" })).toHaveClass(
        "tg-btn-primary",
      );
    }
  });

  it("installs with the action and checks again without one", async () => {
    const action = vi.fn(() => Promise.reject(new Error("подпись не сходится")));
    const offered = show({ update: result("0.2.0", action) });
    await offered.user.click(screen.getByRole("button", { name: "Установить v0.2.0" }));
    expect(action).toHaveBeenCalledTimes(1);
    expect(offered.onCheckUpdates).not.toHaveBeenCalled();
    // A failed installation changes nothing on screen: the same offer stays.
    expect(screen.getByRole("button", { name: "Установить v0.2.0" })).toBeInTheDocument();
  });

  it("runs the check from its button", async () => {
    const shown = show({ update: result("0.1.0") });
    await shown.user.click(screen.getByRole("button", { name: "Проверить обновления" }));
    expect(shown.onCheckUpdates).toHaveBeenCalledTimes(1);
  });
});

it("shows the brand mark in its head and closes from the close button", async () => {
  const shown = show({});
  const dialog = screen.getByRole("dialog", { name: "Профиль и обновления" });
  const mark = within(dialog).getByAltText("KIVO");
  expect(mark).toHaveAttribute("src", "/kivo_mark_light.png");
  expect(mark).toHaveAttribute("width", "26");
  await shown.user.click(within(dialog).getByRole("button", { name: "Закрыть" }));
  expect(shown.onClose).toHaveBeenCalledTimes(1);
});
