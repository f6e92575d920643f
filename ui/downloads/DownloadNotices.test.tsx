import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { DownloadNotices } from "./DownloadNotices";
import {
  DOWNLOAD_EVENT,
  NOTICE_MS,
  downloadNoticeText,
  readDownloadReport,
  useDownloadNotices,
} from "./useDownloadNotices";

function Notices() {
  const { notices, close, open, showInFolder } = useDownloadNotices();
  return (
    <DownloadNotices
      notices={notices}
      onClose={close}
      onOpen={open}
      onShowInFolder={showInFolder}
    />
  );
}

const announce = (detail: unknown) =>
  act(() => {
    window.dispatchEvent(new CustomEvent(DOWNLOAD_EVENT, { detail }));
  });

const saved = (name: string) => ({
  status: "saved",
  name,
  path: `/home/u/Загрузки/${name}`,
  folder: "~/Загрузки",
});

describe("download notices", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("reads only the host's two kinds of report", () => {
    expect(readDownloadReport(saved("a.pdf"))).toEqual(saved("a.pdf"));
    expect(readDownloadReport({ status: "failed", name: "a.pdf", error: "disk full" })).toEqual({
      status: "failed",
      name: "a.pdf",
      error: "disk full",
    });
    for (const bad of [
      null,
      "saved",
      { status: "saved", name: "a.pdf" },
      { status: "failed", name: 3, error: "x" },
      { status: "other", name: "a.pdf", path: "/a", folder: "/" },
    ]) {
      expect(readDownloadReport(bad)).toBeNull();
    }
  });

  it("says where a file went, or that it could not be saved", () => {
    expect(
      downloadNoticeText({
        status: "saved",
        name: "Отчёт за ноябрь.pdf",
        path: "/home/u/Downloads/Отчёт за ноябрь.pdf",
        folder: "~/Downloads",
      }),
    ).toBe("Файл «Отчёт за ноябрь.pdf» сохранён в ~/Downloads");
    expect(downloadNoticeText({ status: "failed", name: "a.pdf", error: "disk full" })).toBe(
      "Не удалось сохранить файл «a.pdf»",
    );
  });

  it("shows the host's report as text, closes on request and keeps the newest three", async () => {
    render(<Notices />);
    expect(document.querySelector(".tg-download-notices")).toBeNull();

    announce(saved('<img src="x" onerror="window.hacked = 1">.pdf'));
    const notice = screen.getByRole("status");
    expect(notice.textContent).toBe(
      'Файл «<img src="x" onerror="window.hacked = 1">.pdf» сохранён в ~/Загрузки',
    );
    expect(notice.querySelector("img")).toBeNull();

    announce({ status: "failed", name: "b.pdf", error: "disk full" });
    expect(screen.getByRole("alert").className).toContain("tg-download-failed");
    announce({ nonsense: true });
    announce(saved("c.pdf"));
    announce(saved("d.pdf"));
    expect([...document.querySelectorAll(".tg-download-text")].map((e) => e.textContent)).toEqual([
      "Не удалось сохранить файл «b.pdf»",
      "Файл «c.pdf» сохранён в ~/Загрузки",
      "Файл «d.pdf» сохранён в ~/Загрузки",
    ]);

    await userEvent.click(screen.getAllByRole("button", { name: "Закрыть" })[0]);
    expect([...document.querySelectorAll(".tg-download-text")].map((e) => e.textContent)).toEqual([
      "Файл «c.pdf» сохранён в ~/Загрузки",
      "Файл «d.pdf» сохранён в ~/Загрузки",
    ]);
  });

  it("lets a notice go by itself after a while", () => {
    vi.useFakeTimers();
    render(<Notices />);
    announce(saved("a.pdf"));
    act(() => {
      vi.advanceTimersByTime(NOTICE_MS / 2);
    });
    announce(saved("b.pdf"));
    act(() => {
      vi.advanceTimersByTime(NOTICE_MS / 2);
    });
    expect([...document.querySelectorAll(".tg-download-text")].map((e) => e.textContent)).toEqual([
      "Файл «b.pdf» сохранён в ~/Загрузки",
    ]);
    act(() => {
      vi.advanceTimersByTime(NOTICE_MS / 2);
    });
    expect(document.querySelector(".tg-download-notices")).toBeNull();
  });
});
