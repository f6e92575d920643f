// The settings dialogs as the layout wires them: the sidebar menu and the connection pill open
// them, the fake host's service answers their calls.
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { loadHostConfig } from "../platform/config";
import { MessengerApp } from "../app/MessengerApp";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  // The page reads the channel once; read it from this test's host ("self" unless a test says).
  loadHostConfig();
});

afterEach(() => {
  // The next test starts without a host, so the channel goes back to its no-host value.
  delete window.kivoHost;
  loadHostConfig();
});

function start() {
  render(
    <StrictMode>
      <MessengerApp />
    </StrictMode>,
  );
  return userEvent.setup({ delay: null });
}

async function startLoggedIn(user: Record<string, unknown> = { name: "Анна Петрова" }) {
  const token = host.service.issueToken();
  host.secureStore.set("session_token", token);
  localStorage.setItem("kivo_messenger_session_v1", JSON.stringify({ user }));
  const pointer = start();
  await screen.findByText("Иван Смирнов");
  return { pointer, token };
}

async function startGuest() {
  const pointer = start();
  await pointer.click(
    await screen.findByRole("button", { name: "Открыть предпросмотр интерфейса без входа" }),
  );
  await waitFor(() => expect(host.commandsNamed("updater_check").length).toBeGreaterThan(0));
  return pointer;
}

async function fromMenu(pointer: ReturnType<typeof userEvent.setup>, entry: string) {
  await pointer.click(screen.getByTitle("Меню"));
  await pointer.click(screen.getByRole("button", { name: entry }));
  return screen.getByRole("dialog");
}

const offer = {
  rid: 7,
  currentVersion: "0.1.0",
  version: "0.2.0",
  date: null,
  body: null,
  rawJson: {},
};

describe("the profile dialog", () => {
  it("opens from the menu and the pill, and installs the updater's offer", async () => {
    host.updaterAnswer = offer;
    loadHostConfig();
    const { pointer } = await startLoggedIn({ name: "Анна Петрова", email: "anna@example.test" });
    const dialog = await fromMenu(pointer, "Профиль и обновления");
    expect(dialog).toHaveAccessibleName("Профиль и обновления");
    expect(within(dialog).getByText("anna@example.test")).toBeInTheDocument();
    await pointer.click(within(dialog).getByRole("button", { name: "Закрыть" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    await pointer.click(screen.getByTitle("Статус аккаунта"));
    const again = screen.getByRole("dialog", { name: "Профиль и обновления" });
    expect(within(again).getByText("Доступна новая версия клиента 0.2.0!")).toBeInTheDocument();
    await pointer.click(within(again).getByRole("button", { name: "Установить v0.2.0" }));
    await waitFor(() => expect(host.installedUpdates).toEqual([7]));
  });

  it.each([
    ["package", "Обновления приходят через менеджер пакетов системы."],
    ["off", "Самообновление в этой сборке выключено."],
  ])("never offers the updater's install on the %s channel", async (channel, note) => {
    host.updaterAnswer = offer;
    host.updateChannel = channel;
    loadHostConfig();
    const { pointer } = await startLoggedIn();
    const dialog = await fromMenu(pointer, "Профиль и обновления");
    expect(within(dialog).getByText(note)).toBeInTheDocument();
    expect(within(dialog).queryByRole("button", { name: /^Установить/ })).toBeNull();
    await pointer.click(within(dialog).getByRole("button", { name: "Проверить обновления" }));
    await waitFor(() => expect(host.commandsNamed("updater_check").length).toBeGreaterThan(1));
    expect(host.installedUpdates).toEqual([]);
  });

  it("checks again, shows the new answer and reloads the list", async () => {
    const { pointer, token } = await startLoggedIn();
    const dialog = await fromMenu(pointer, "Профиль и обновления");
    expect(within(dialog).getByText("Установлена актуальная версия клиента.")).toBeInTheDocument();
    const loads = () => host.service.callsTo("GET", "/v2/comm/v1/conversations");
    const loadsBefore = loads().length;
    host.versionFile = { version: "0.3.0" };
    await pointer.click(within(dialog).getByRole("button", { name: "Проверить обновления" }));
    expect(
      await within(dialog).findByText("Доступна новая версия клиента 0.3.0!"),
    ).toBeInTheDocument();
    await waitFor(() => expect(loads().length).toBe(loadsBefore + 1));
    expect(loads().at(-1)?.token).toBe(token);
  });

  it("in the guest preview goes to the login screen", async () => {
    const pointer = await startGuest();
    const dialog = await fromMenu(pointer, "Профиль и обновления");
    expect(within(dialog).getByText("Гостевой предпросмотр")).toBeInTheDocument();
    await pointer.click(within(dialog).getByRole("button", { name: "Перейти ко входу" }));
    expect(await screen.findByRole("button", { name: "Войти" })).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("logs out from its button", async () => {
    const { pointer } = await startLoggedIn();
    const dialog = await fromMenu(pointer, "Профиль и обновления");
    await pointer.click(within(dialog).getByRole("button", { name: "Выйти из аккаунта" }));
    expect(await screen.findByRole("button", { name: "Войти" })).toBeInTheDocument();
    expect(host.secureStore.has("session_token")).toBe(false);
  });
});

describe("the privacy dialog", () => {
  it.each([
    ["nothing stored", null, true],
    ["'false'", "false", true],
    ["'1'", "1", true],
    ["an empty value", "", true],
    ["'0'", "0", false],
  ])("reads the automatic-login switch: %s", async (_label, stored, ticked) => {
    if (stored !== null) localStorage.setItem("kivo_privacy_autologin", stored);
    // With the switch off nothing is restored at start-up, so the dialog is reached as a guest.
    const pointer = await startGuest();
    const dialog = await fromMenu(pointer, "Приватность и сохранность");
    const box = within(dialog).getByRole("checkbox", {
      name: "Сохранять сессию для автоматического входа",
    });
    expect((box as HTMLInputElement).checked).toBe(ticked);
    await pointer.click(box);
    expect(localStorage.getItem("kivo_privacy_autologin")).toBe(ticked ? "0" : "1");
    await pointer.click(box);
    expect(localStorage.getItem("kivo_privacy_autologin")).toBe(ticked ? "1" : "0");
  });

  it("ends the session from its button; the switch outlives the logout", async () => {
    const { pointer } = await startLoggedIn();
    const dialog = await fromMenu(pointer, "Приватность и сохранность");
    await pointer.click(within(dialog).getByRole("checkbox"));
    await pointer.click(within(dialog).getByRole("button", { name: "Завершить сессию и выйти" }));
    expect(await screen.findByRole("button", { name: "Войти" })).toBeInTheDocument();
    expect(host.secureStore.has("session_token")).toBe(false);
    expect(localStorage.getItem("kivo_privacy_autologin")).toBe("0");
  });

  it("closes from its primary button", async () => {
    const pointer = await startGuest();
    const dialog = await fromMenu(pointer, "Приватность и сохранность");
    await pointer.click(within(dialog).getByText("Закрыть"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("button", { name: "Войти" })).toBeNull();
  });
});

describe("the notification dialog", () => {
  const rows: [string, string][] = [
    ["Звук входящих сообщений", "kivo_notif_sound"],
    ["Системные уведомления на экране", "kivo_notif_desktop"],
    ["Показывать текст сообщения в уведомлении", "kivo_notif_preview"],
  ];

  it("ticks every switch with nothing stored, in its order, and stores each change at once", async () => {
    const pointer = await startGuest();
    const dialog = await fromMenu(pointer, "Уведомления");
    const boxes = within(dialog).getAllByRole("checkbox") as HTMLInputElement[];
    expect(boxes.map((box) => box.labels?.[0]?.textContent)).toEqual(rows.map(([label]) => label));
    expect(boxes.map((box) => box.checked)).toEqual([true, true, true]);
    for (const [label, key] of rows) {
      const box = within(dialog).getByRole("checkbox", { name: label });
      await pointer.click(box);
      expect(localStorage.getItem(key)).toBe("0");
      expect(box).not.toBeChecked();
    }
    await pointer.click(within(dialog).getByRole("checkbox", { name: rows[0][0] }));
    expect(localStorage.getItem("kivo_notif_sound")).toBe("1");
    expect(localStorage.getItem("kivo_notif_desktop")).toBe("0");
    await pointer.click(within(dialog).getByRole("button", { name: "Готово" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("reads 'false' as on and only '0' as off", async () => {
    localStorage.setItem("kivo_notif_sound", "false");
    localStorage.setItem("kivo_notif_desktop", "0");
    localStorage.setItem("kivo_notif_preview", "no");
    const pointer = await startGuest();
    const dialog = await fromMenu(pointer, "Уведомления");
    const boxes = within(dialog).getAllByRole("checkbox") as HTMLInputElement[];
    expect(boxes.map((box) => box.checked)).toEqual([true, false, true]);
  });

  it("counts the muted folders as the folder menu mutes them", async () => {
    const { pointer } = await startLoggedIn();
    let dialog = await fromMenu(pointer, "Уведомления");
    expect(within(dialog).getByText("Заглушённых папок: 0")).toBeInTheDocument();
    await pointer.click(within(dialog).getByRole("button", { name: "Готово" }));

    const folderTab = screen.getByText("Работа");
    await pointer.pointer({ keys: "[MouseRight]", target: folderTab });
    await pointer.click(screen.getByText("Тихий режим папки"));
    dialog = await fromMenu(pointer, "Уведомления");
    expect(within(dialog).getByText("Заглушённых папок: 1")).toBeInTheDocument();
    await pointer.click(within(dialog).getByRole("button", { name: "Готово" }));

    await pointer.pointer({ keys: "[MouseRight]", target: folderTab });
    await pointer.click(screen.getByText("Включить звук папки"));
    dialog = await fromMenu(pointer, "Уведомления");
    expect(within(dialog).getByText("Заглушённых папок: 0")).toBeInTheDocument();
  });
});

describe("the device dialog", () => {
  const cards = () =>
    Array.from(document.querySelectorAll(".tg-device-card")).map((card) => [
      card.querySelector(".tg-star-name")?.textContent,
      card.querySelector(".tg-star-desc")?.textContent,
      card.querySelector('button[title="Отключить устройство"]') !== null,
    ]);
  // The Russian "17.12.2026, 23:47:36" in the local time zone, whatever the system's locale.
  const local = (when: string) => {
    const d = new Date(when);
    const two = (n: number) => String(n).padStart(2, "0");
    return (
      `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}, ` +
      `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
    );
  };
  // Each disconnect button names its device, for those who hear the list.
  const disconnectNames = () =>
    Array.from(document.querySelectorAll(".tg-device-card")).flatMap((card) => {
      const button = card.querySelector('button[title="Отключить устройство"]');
      return button ? [button.getAttribute("aria-label")] : [];
    });

  it("in the guest preview shows the current device only and asks nothing", async () => {
    const pointer = await startGuest();
    const dialog = await fromMenu(pointer, "Мои устройства");
    expect(dialog).toHaveAccessibleName("Мои устройства (0)");
    expect(
      within(dialog).getByText("Текущее устройство: KIVO Messenger (Desktop)"),
    ).toBeInTheDocument();
    expect(within(dialog).queryByTitle("Отключить устройство")).toBeNull();
    expect(host.service.calls).toEqual([]);
  });

  it("lists the account's devices and disconnects one in the service", async () => {
    const { pointer, token } = await startLoggedIn();
    const [d1, d2] = host.service.devices.map((d) => String(d.last_seen_at));
    await fromMenu(pointer, "Мои устройства");
    const dialog = await screen.findByRole("dialog", { name: "Мои устройства (2)" });
    expect(cards()).toEqual([
      ["KIVO Desktop", `ID: d1... • ${local(d1)}`, true],
      ["Android", `ID: d2... • ${local(d2)}`, true],
    ]);
    expect(disconnectNames()).toEqual([
      "Отключить устройство «KIVO Desktop»",
      "Отключить устройство «Android»",
    ]);
    await pointer.click(within(dialog).getAllByTitle("Отключить устройство")[1]);
    await screen.findByRole("dialog", { name: "Мои устройства (1)" });
    expect(cards().map(([name]) => name)).toEqual(["KIVO Desktop"]);
    expect(host.service.devices.map((d) => d.device_id)).toEqual(["d1"]);
    expect(host.service.callsTo("DELETE", "/v2/comm/devices/d2")[0].token).toBe(token);
    expect(within(dialog).queryByRole("alert")).toBeNull();
  });

  it.each([
    [
      "the service refuses",
      () =>
        host.service.respondWith("DELETE", "/v2/comm/devices/d1", {
          status: 403,
          body: JSON.stringify({ detail: "Нельзя отключить это устройство" }),
        }),
      "Устройство не отключено: Нельзя отключить это устройство",
    ],
    [
      "the host cannot reach it",
      () => {
        host.networkFailure = "Ошибка сети: соединение отклонено";
      },
      "Устройство не отключено: Ошибка сети: соединение отклонено",
    ],
  ])("keeps a device when %s and says why", async (_label, refuse, why) => {
    const { pointer } = await startLoggedIn();
    await fromMenu(pointer, "Мои устройства");
    const dialog = await screen.findByRole("dialog", { name: "Мои устройства (2)" });
    refuse();
    await pointer.click(within(dialog).getAllByTitle("Отключить устройство")[0]);
    expect(await within(dialog).findByRole("alert")).toHaveTextContent(why);
    expect(dialog).toHaveAccessibleName("Мои устройства (2)");
    expect(cards().map(([name]) => name)).toEqual(["KIVO Desktop", "Android"]);

    // Once the service agrees, the same press disconnects it and the reason goes away.
    host.networkFailure = null;
    await pointer.click(within(dialog).getAllByTitle("Отключить устройство")[0]);
    await screen.findByRole("dialog", { name: "Мои устройства (1)" });
    expect(cards().map(([name]) => name)).toEqual(["Android"]);
    expect(within(dialog).queryByRole("alert")).toBeNull();
  });

  it("takes two quick presses as one disconnect", async () => {
    const { pointer } = await startLoggedIn();
    await fromMenu(pointer, "Мои устройства");
    const dialog = await screen.findByRole("dialog", { name: "Мои устройства (2)" });
    const release = host.holdServiceCalls();
    const button = within(dialog).getAllByTitle("Отключить устройство")[1];
    await pointer.click(button);
    await pointer.click(button);
    release();
    await waitFor(() =>
      expect(host.service.callsTo("DELETE", "/v2/comm/devices/d2")).toHaveLength(2),
    );
    await screen.findByRole("dialog", { name: "Мои устройства (1)" });
    // The second request found nothing to remove; that is no failure to report.
    expect(within(dialog).queryByRole("alert")).toBeNull();
    expect(cards().map(([name]) => name)).toEqual(["KIVO Desktop"]);
  });

  it("shows the list it holds at once and replaces it with the service's answer", async () => {
    const { pointer } = await startLoggedIn();
    await fromMenu(pointer, "Мои устройства");
    await screen.findByRole("dialog", { name: "Мои устройства (2)" });
    await pointer.click(screen.getByRole("button", { name: "Закрыть" }));

    host.service.devices.push({ device_id: "d3", device_name: "Ноутбук" });
    const release = host.holdServiceCalls();
    await fromMenu(pointer, "Мои устройства");
    expect(screen.getByRole("dialog")).toHaveAccessibleName("Мои устройства (2)");
    release();
    await screen.findByRole("dialog", { name: "Мои устройства (3)" });
    expect(cards().map(([name]) => name)).toEqual(["KIVO Desktop", "Android", "Ноутбук"]);
  });

  it("shows records with missing or odd fields", async () => {
    host.service.devices = [
      { device_id: "abcdefgh", device_name: "Планшет" },
      { device_id: "0123456789abcdefXYZ", device_name: "", last_seen_at: "" },
      { device_name: "Без номера", last_seen_at: "2026-12-16T09:30:00Z" },
      { device_id: 42, device_name: ["x"], last_seen_at: 1700000000 },
      { device_id: "d-odd", last_seen_at: "вчера" },
    ];
    const { pointer } = await startLoggedIn();
    await fromMenu(pointer, "Мои устройства");
    await screen.findByRole("dialog", { name: "Мои устройства (5)" });
    expect(cards()).toEqual([
      ["Планшет", "ID: abcdefgh... • Активно", true],
      ["Устройство", "ID: 0123456789ab... • Активно", true],
      ["Без номера", `ID: не указан • ${local("2026-12-16T09:30:00Z")}`, false],
      ["Устройство", "ID: 42... • Активно", true],
      ["Устройство", "ID: d-odd... • вчера", true],
    ]);
  });

  it("forgets the previous account's devices at logout", async () => {
    const { pointer } = await startLoggedIn();
    await fromMenu(pointer, "Мои устройства");
    await screen.findByRole("dialog", { name: "Мои устройства (2)" });
    await pointer.click(screen.getByRole("button", { name: "Закрыть" }));
    await pointer.click(screen.getByTitle("Меню"));
    await pointer.click(screen.getByRole("button", { name: "Выйти из аккаунта" }));
    await pointer.click(
      await screen.findByRole("button", { name: "Открыть предпросмотр интерфейса без входа" }),
    );
    const dialog = await fromMenu(pointer, "Мои устройства");
    expect(dialog).toHaveAccessibleName("Мои устройства (0)");
  });
});
