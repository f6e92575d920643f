// A download's notice in the whole application on the fake host: it follows the host's reports
// while the file comes, and a saved file can be opened or shown in its folder from it.
import { act, screen, waitFor, within } from "@testing-library/react";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { startLoggedIn } from "../test/messengerHarness";
import { DOWNLOAD_EVENT } from "./useDownloadNotices";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

const MB = 1024 * 1024;
const report = (detail: Record<string, unknown>) =>
  act(() => {
    window.dispatchEvent(new CustomEvent(DOWNLOAD_EVENT, { detail }));
  });
const running = (received: number, total: number) =>
  report({ id: 7, state: "progress", name: "фильм.mkv", received, total });
const saved = {
  id: 7,
  state: "done",
  name: "фильм.mkv",
  received: 200 * MB,
  total: 200 * MB,
  status: "saved",
  path: "/home/u/Загрузки/фильм.mkv",
  folder: "~/Загрузки",
};
const notices = () => Array.from(document.querySelectorAll<HTMLElement>(".tg-download-notice"));
const bar = () => screen.queryByRole("progressbar", { name: "Скачано" });

describe("a download's notice", () => {
  it("shows the name and how far the file is, then one notice of where it went", async () => {
    await startLoggedIn(host);
    running(12.5 * MB, 200 * MB);
    expect(notices()).toHaveLength(1);
    expect(notices()[0]).toHaveTextContent("Скачивается «фильм.mkv»");
    expect(notices()[0]).toHaveTextContent("12,5 из 200 МБ");
    expect(bar()).toHaveAttribute("aria-valuenow", "6");
    expect(bar()).toHaveAttribute("aria-valuetext", "12,5 из 200 МБ");
    running(100 * MB, 200 * MB);
    expect(bar()).toHaveAttribute("aria-valuenow", "50");
    // No buttons for a file that is not there yet.
    expect(screen.queryByRole("button", { name: "Открыть" })).toBeNull();

    report(saved);
    expect(notices()).toHaveLength(1);
    expect(notices()[0].querySelector(".tg-download-text")).toHaveTextContent(
      /^Файл «фильм\.mkv» сохранён в ~\/Загрузки$/,
    );
    expect(bar()).toBeNull();
  });

  it("keeps a running download's notice closed once closed, and tells how it ended", async () => {
    const { user } = await startLoggedIn(host);
    running(MB, 200 * MB);
    await user.click(within(notices()[0]).getByRole("button", { name: "Закрыть" }));
    running(2 * MB, 200 * MB);
    expect(notices()).toEqual([]);
    report(saved);
    expect(notices()).toHaveLength(1);
    expect(notices()[0]).toHaveTextContent("Файл «фильм.mkv» сохранён в ~/Загрузки");
  });

  it("tells only the bytes when the server named no length", async () => {
    await startLoggedIn(host);
    running(3 * MB, 0);
    expect(notices()[0]).toHaveTextContent("3 МБ");
    expect(bar()).toBeNull();
  });

  it("opens the saved file and shows it in its folder through the host", async () => {
    const { user } = await startLoggedIn(host);
    report(saved);
    const notice = notices()[0];
    await user.click(within(notice).getByRole("button", { name: "Открыть" }));
    await user.click(within(notice).getByRole("button", { name: "Показать в папке" }));
    await waitFor(() => expect(host.shownDownloads).toEqual([7]));
    expect(host.openedDownloads).toEqual([7]);
    expect(host.commandsNamed("open_download")).toEqual([{ id: 7 }]);
    expect(notice.querySelector(".tg-download-reason")).toBeNull();
  });

  it.each([
    ["Открыть", "Не удалось открыть файл: нет приложения для этого типа"],
    ["Показать в папке", "Не удалось показать файл в папке: нет приложения для этого типа"],
  ])("shows the host's refusal of %s in the notice", async (button, text) => {
    const { user } = await startLoggedIn(host);
    host.downloadCommandFailure = "нет приложения для этого типа";
    report(saved);
    await user.click(screen.getByRole("button", { name: button }));
    await waitFor(() =>
      expect(document.querySelector(".tg-download-reason")).toHaveTextContent(text),
    );
  });

  it("says why a download failed, and offers nothing to open", async () => {
    await startLoggedIn(host);
    running(MB, 2 * MB);
    report({
      id: 7,
      state: "failed",
      name: "фильм.mkv",
      received: MB,
      total: 2 * MB,
      status: "failed",
      error: "Нет места на диске",
    });
    const [notice] = notices();
    expect(notices()).toHaveLength(1);
    expect(notice).toHaveAttribute("role", "alert");
    expect(notice.querySelector(".tg-download-text")).toHaveTextContent(
      "Не удалось сохранить файл «фильм.mkv»",
    );
    expect(notice.querySelector(".tg-download-reason")).toHaveTextContent("Нет места на диске");
    expect(within(notice).queryByRole("button", { name: "Открыть" })).toBeNull();
  });
});
