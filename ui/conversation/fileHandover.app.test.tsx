// Files as people hand them over, through the whole application on the fake host: the paperclip
// (the desktop's chooser), Ctrl+V, a drop on the chat pane, and the progress and cancelling of the
// uploads that follow.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { MessengerApp } from "../app/MessengerApp";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import {
  chatError,
  composerField,
  openChat,
  openFromNotification,
  rowWith,
  sentBodies,
  startLoggedIn,
} from "../test/messengerHarness";
import { uploadCancelledText } from "./useComposer";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

const MB = 1024 * 1024;
const ivanUploads = "/v2/comm/v1/conversations/c-ivan/attachments";
const paperclip = () => screen.getByTitle("Прикрепить файл / фото / видео");
const handleUploads = () => host.commandsNamed("kivo_upload_handle").map((c) => c.args as Json);
const byteUploads = () => host.commandsNamed("kivo_upload_file");
const announced = () => document.querySelector(".tg-visually-hidden[role=status]")?.textContent;

type Json = Record<string, unknown>;

async function openIvan() {
  const app = await startLoggedIn(host);
  await openChat(app.user, "Иван Смирнов", "До встречи!");
  return app;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("the paperclip in the application", () => {
  it("attaches the chosen files by their handles, with the caption and reply of the pick", async () => {
    const { user } = await openIvan();
    // Beyond what the page itself could send: the host streams it from disk.
    const big = host.offerFile("запись.mkv", 600 * MB, "video/x-matroska");
    const photo = host.offerFile("фото.png", 3000, "image/png");
    host.pickAnswer = [big, photo];
    await user.click(within(rowWith("Привет! Как дела?")).getByTitle("Ответить"));
    await user.type(composerField(), "смотри");
    await user.click(paperclip());

    await waitFor(() => expect(sentBodies(host, "c-ivan")).toHaveLength(1));
    expect(host.commandsNamed("pick_files")).toEqual([{ multiple: true }]);
    expect(byteUploads()).toEqual([]);
    const uploads = handleUploads();
    expect(uploads.map((u) => [u.handle, u.filename, u.mime_type])).toEqual([
      [big.handle, "запись.mkv", "video/x-matroska"],
      [photo.handle, "фото.png", "image/png"],
    ]);
    expect(uploads.every((u) => String(u.url).endsWith(ivanUploads))).toBe(true);
    // Each upload under an id of its own, in the form the host takes.
    const ids = uploads.map((u) => String(u.upload_id));
    expect(new Set(ids).size).toBe(2);
    ids.forEach((id) => expect(id).toMatch(/^[A-Za-z0-9_-]{1,64}$/));
    const [sent] = sentBodies(host, "c-ivan") as Json[];
    expect(sent).toMatchObject({ body: "смотри", reply_id: "i1" });
    expect(sent.attachment_ids).toHaveLength(2);
    expect(composerField().value).toBe("");
    expect(chatError()).toBeNull();
  });

  it.each([
    ["the chooser was cancelled", [], null],
    ["the chooser could not open", { reject: "Окно выбора файлов недоступно" }, /^Окно выбора/],
  ])("sends nothing when %s", async (_, answer, error) => {
    const { user } = await openIvan();
    host.pickAnswer = answer;
    await user.click(paperclip());
    await waitFor(() => expect(host.commandsNamed("pick_files")).toHaveLength(1));
    if (error) await waitFor(() => expect(chatError()).toHaveTextContent(error));
    else expect(chatError()).toBeNull();
    expect(handleUploads()).toEqual([]);
    expect(sentBodies(host, "c-ivan")).toEqual([]);
  });

  it("shows the service's refusal of a large file in the error line", async () => {
    const { user } = await openIvan();
    host.service.respondWith("UPLOAD", ivanUploads, {
      status: 413,
      body: JSON.stringify({ detail: "Файл больше 2 ГБ" }),
    });
    host.pickAnswer = [host.offerFile("образ.iso", 3 * 1024 * MB, "application/x-iso9660-image")];
    await user.click(paperclip());
    await waitFor(() => expect(chatError()).toHaveTextContent(/^Файл больше 2 ГБ$/));
    expect(sentBodies(host, "c-ivan")).toEqual([]);
  });

  it("sends into the conversation and topic it was pressed in, whatever opens meanwhile", async () => {
    const { user } = await startLoggedIn(host);
    await user.click(screen.getByText("Команда", { selector: ".tg-chat-title" }));
    await user.click(await screen.findByRole("tab", { name: "🚀Релиз" }));
    const chooser = deferred<ReturnType<FakeHost["offerFile"]>[]>();
    host.pickAnswer = chooser.promise;
    await user.click(paperclip());
    openFromNotification("c-ivan");
    await screen.findByText("До встречи!", { selector: ".tg-bubble span span" });
    chooser.resolve([host.offerFile("план.pdf", 100, "application/pdf")]);

    await waitFor(() => expect(sentBodies(host, "g-team")).toHaveLength(1));
    expect(sentBodies(host, "g-team")[0]).toMatchObject({ topic_id: "tp-release" });
    expect(sentBodies(host, "c-ivan")).toEqual([]);
    expect(String(handleUploads()[0].url)).toContain("/conversations/g-team/attachments");
  });

  it("opens the page's own file input where no host is there (a plain browser)", async () => {
    const { user } = await openIvan();
    const input = screen.getByTestId<HTMLInputElement>("composer-files");
    const click = vi.spyOn(input, "click");
    const bridge = window.kivoHost;
    window.kivoHost = undefined;
    try {
      await user.click(paperclip());
    } finally {
      window.kivoHost = bridge;
    }
    expect(click).toHaveBeenCalledTimes(1);
    expect(host.commandsNamed("pick_files")).toEqual([]);
  });
});

/** What a paste event's clipboardData shows the page. */
function clipboard(types: string[], text: string, files: File[] = []) {
  return { types, files, getData: (type: string) => (type === "text/plain" ? text : "") };
}

describe("Ctrl+V in the composer", () => {
  const image = () => new File(["png"], "image.png", { type: "image/png" });

  it.each([
    // What WebKitGTK showed under Xvfb: a text copied as UTF8_STRING has no types but its text.
    ["text of no type", clipboard([], "привет"), false, []],
    ["text/plain", clipboard(["text/plain"], "привет"), false, []],
    ["text and files", clipboard(["Files", "text/plain"], "x", [image()]), true, ["bytes"]],
    ["an image the page sees as a file", clipboard(["Files"], "", [image()]), true, ["bytes"]],
    ["an image only the host sees", clipboard([], ""), true, ["clipboard", "handle"]],
    ["files copied in a file manager", clipboard(["text/uri-list"], ""), true, ["clipboard"]],
  ])("of %s", async (_, data, prevented, path) => {
    const { user } = await openIvan();
    const copied = host.offerFile("image-2026-12-18-0315.png", 3000, "image/png");
    host.clipboardAnswer = path.includes("handle") ? [copied] : [];
    await user.click(composerField());

    const notPrevented = fireEvent.paste(composerField(), { clipboardData: data });
    expect(!notPrevented).toBe(prevented);
    if (path.includes("clipboard")) {
      await waitFor(() => expect(host.commandsNamed("clipboard_files")).toEqual([{}]));
    }
    if (path.includes("bytes") || path.includes("handle")) {
      await waitFor(() => expect(sentBodies(host, "c-ivan")).toHaveLength(1));
    }
    await act(() => Promise.resolve());
    expect(host.commandsNamed("clipboard_files")).toHaveLength(path.includes("clipboard") ? 1 : 0);
    expect(byteUploads()).toHaveLength(path.includes("bytes") ? 1 : 0);
    expect(handleUploads().map((u) => u.handle)).toEqual(
      path.includes("handle") ? [copied.handle] : [],
    );
    expect(sentBodies(host, "c-ivan")).toHaveLength(path.length > 1 || path[0] === "bytes" ? 1 : 0);
    expect(chatError()).toBeNull();
  });
});

describe("Ctrl+V of addresses that may be files (text/uri-list with their text)", () => {
  const addresses = clipboard(["text/uri-list", "text/plain"], "file:///home/u/a.pdf");

  it("sends the files the host finds in the clipboard, with the typed text as their caption", async () => {
    const { user } = await openIvan();
    const copied = host.offerFile("a.pdf", 10, "application/pdf");
    host.clipboardAnswer = [copied];
    await user.type(composerField(), "до после");
    expect(fireEvent.paste(composerField(), { clipboardData: addresses })).toBe(false);
    await waitFor(() => expect(sentBodies(host, "c-ivan")).toHaveLength(1));
    expect(handleUploads().map((u) => u.handle)).toEqual([copied.handle]);
    expect(sentBodies(host, "c-ivan")[0]).toMatchObject({ body: "до после" });
  });

  it("pastes the text where the caret was when the host finds no files (a copied link)", async () => {
    const { user } = await openIvan();
    host.clipboardAnswer = [];
    await user.type(composerField(), "до после");
    composerField().setSelectionRange(3, 3);
    expect(fireEvent.paste(composerField(), { clipboardData: addresses })).toBe(false);
    await waitFor(() => expect(composerField().value).toBe("до file:///home/u/a.pdfпосле"));
    expect(host.commandsNamed("clipboard_files")).toHaveLength(1);
    expect(handleUploads()).toEqual([]);
    expect(sentBodies(host, "c-ivan")).toEqual([]);
    expect(chatError()).toBeNull();
  });
});

describe("files dropped on the chat pane", () => {
  const pane = () => document.querySelector<HTMLElement>("main.tg-main")!;
  const hint = () => document.querySelector(".tg-drop-target");
  const filesDrag = (files: File[] = []) => ({ dataTransfer: { types: ["Files"], files } });
  const dropped = (x: number, y: number, files: ReturnType<FakeHost["offerFile"]>[]) =>
    act(() => {
      window.dispatchEvent(new CustomEvent("kivo-files-dropped", { detail: { files, x, y } }));
    });

  beforeEach(() => {
    // The pane's place in the window; jsdom lays nothing out.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
      this: HTMLElement,
    ) {
      const box = this.matches("main.tg-main")
        ? { left: 320, top: 0, right: 1200, bottom: 780 }
        : { left: 0, top: 0, right: 0, bottom: 0 };
      return { ...box, x: box.left, y: box.top, width: 0, height: 0, toJSON: () => box } as DOMRect;
    });
  });

  it("shows the drop target while a drag with files is over the pane, and says so", async () => {
    await openIvan();
    fireEvent.dragEnter(pane(), { dataTransfer: { types: ["text/plain"], files: [] } });
    expect(hint()).toBeNull();

    fireEvent.dragEnter(pane(), filesDrag());
    expect(hint()).toHaveTextContent("Отпустите, чтобы отправить");
    expect(announced()).toBe("Отпустите, чтобы отправить");
    // Onto a message: the pane is left for its child, which is still inside it.
    fireEvent.dragEnter(rowWith("До встречи!"), filesDrag());
    fireEvent.dragLeave(pane(), filesDrag());
    expect(hint()).not.toBeNull();
    expect(fireEvent.dragOver(rowWith("До встречи!"), filesDrag())).toBe(false);
    fireEvent.dragLeave(rowWith("До встречи!"), filesDrag());
    expect(hint()).toBeNull();
  });

  it("attaches the host's files when they are dropped inside the pane, once", async () => {
    await openIvan();
    const file = host.offerFile("отчёт.pdf", 5 * MB, "application/pdf");
    fireEvent.dragEnter(pane(), filesDrag());
    // The page's own drop comes too, with the bytes: the host's handles win.
    fireEvent.drop(pane(), filesDrag([new File(["pdf"], "отчёт.pdf")]));
    dropped(700, 400, [file]);
    expect(hint()).toBeNull();
    await waitFor(() => expect(sentBodies(host, "c-ivan")).toHaveLength(1));
    expect(handleUploads().map((u) => u.handle)).toEqual([file.handle]);
    expect(byteUploads()).toEqual([]);
  });

  it.each([
    ["outside the pane (on the conversation list)", 100, 400],
    ["below the window", 700, 900],
  ])("does nothing with a drop %s", async (_, x, y) => {
    await openIvan();
    fireEvent.dragEnter(pane(), filesDrag());
    dropped(x, y, [host.offerFile("a.txt", 1, "text/plain")]);
    await act(() => Promise.resolve());
    expect(hint()).toBeNull();
    expect(handleUploads()).toEqual([]);
    expect(sentBodies(host, "c-ivan")).toEqual([]);
  });

  it("takes nothing where no files can be sent (the preview without login)", async () => {
    render(
      <StrictMode>
        <MessengerApp />
      </StrictMode>,
    );
    const user = userEvent.setup({ delay: null });
    // A local conversation: nothing goes to the service.
    await user.click(
      await screen.findByRole("button", { name: "Открыть предпросмотр интерфейса без входа" }),
    );
    await screen.findByRole("textbox", { name: "Сообщение" });
    fireEvent.dragEnter(pane(), filesDrag());
    expect(hint()).toBeNull();
    dropped(700, 400, [host.offerFile("a.txt", 1, "text/plain")]);
    await act(() => Promise.resolve());
    expect(handleUploads()).toEqual([]);
  });
});

describe("an upload's progress and its cancelling", () => {
  const bar = () => screen.queryByRole("progressbar", { name: /^Загрузка файла/ });

  it("shows the file in flight, moves with the host's reports and cancels without sending", async () => {
    const { user } = await openIvan();
    const release = host.holdServiceCalls("uploads");
    const first = host.offerFile("видео.mp4", 200 * MB, "video/mp4");
    host.pickAnswer = [first, host.offerFile("второй.pdf", 1000, "application/pdf")];
    await user.click(paperclip());
    await waitFor(() => expect(handleUploads()).toHaveLength(1));
    const [id] = host.uploadIds();

    expect(await screen.findByText("видео.mp4")).toBeInTheDocument();
    expect(screen.getByText("1 из 2")).toBeInTheDocument();
    expect(bar()).toHaveAttribute("aria-valuenow", "0");
    act(() => host.reportUploadProgress(id, 12.5 * MB, 200 * MB));
    expect(bar()).toHaveAttribute("aria-valuenow", "6");
    expect(bar()).toHaveAttribute("aria-valuetext", "1 из 2: 12,5 из 200 МБ");
    expect(screen.getByText("12,5 из 200 МБ")).toBeInTheDocument();
    // A report of another upload changes nothing here.
    act(() => host.reportUploadProgress("up-other", 190 * MB, 200 * MB));
    expect(bar()).toHaveAttribute("aria-valuenow", "6");
    expect(screen.getByTitle("Загрузка файла...")).toBeDisabled();

    await user.click(screen.getByRole("button", { name: "Отменить загрузку" }));
    expect(host.commandsNamed("cancel_upload")).toEqual([{ upload_id: id }]);
    await waitFor(() => expect(bar()).toBeNull());
    release();
    await act(() => Promise.resolve());
    // The rest of the pick stays home, nothing is sent, and nothing alarms.
    expect(handleUploads()).toHaveLength(1);
    expect(sentBodies(host, "c-ivan")).toEqual([]);
    expect(chatError()).toBeNull();
    expect(announced()).toBe(uploadCancelledText);
    expect(host.commandsNamed("kivo_upload_handle")).toHaveLength(1);
    expect(paperclip()).toBeEnabled();

    // The handle is not spent by a cancelled upload: the same file goes out next time.
    host.pickAnswer = [first];
    await user.click(paperclip());
    await waitFor(() => expect(sentBodies(host, "c-ivan")).toHaveLength(1));
    expect(handleUploads().map((u) => u.handle)).toEqual([first.handle, first.handle]);
    expect(chatError()).toBeNull();
  });

  it("refuses a second pick while one uploads, and keeps the first going", async () => {
    const { user } = await openIvan();
    const release = host.holdServiceCalls("uploads");
    host.pickAnswer = [host.offerFile("a.pdf", 10, "application/pdf")];
    await user.click(paperclip());
    await waitFor(() => expect(handleUploads()).toHaveLength(1));
    host.clipboardAnswer = [host.offerFile("b.png", 10, "image/png")];
    fireEvent.paste(composerField(), { clipboardData: clipboard([], "") });
    await waitFor(() => expect(chatError()).toHaveTextContent(/^Дождитесь окончания загрузки$/));
    release();
    await waitFor(() => expect(sentBodies(host, "c-ivan")).toHaveLength(1));
    expect(handleUploads()).toHaveLength(1);
  });
});
