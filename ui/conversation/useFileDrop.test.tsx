// A drop on a page that runs without the application (the development server in a browser):
// there is no host to report the drop, so the page's own drop event carries the files.
import { fireEvent, render } from "@testing-library/react";
import { useRef } from "react";
import type { UploadSource } from "../service/media";
import { useFileDrop } from "./useFileDrop";

function Pane({ onFiles }: { onFiles: (files: readonly UploadSource[]) => void }) {
  const pane = useRef<HTMLElement>(null);
  const drop = useFileDrop(pane, onFiles);
  return (
    <main ref={pane} data-testid="pane" {...drop.handlers}>
      {drop.over && <div className="tg-drop-target" />}
    </main>
  );
}

describe("a drop without the host", () => {
  afterEach(() => {
    delete window.kivoHost;
  });

  it.each([
    ["no host", false, 1],
    ["the host, which reports the drop itself", true, 0],
  ])("with %s takes the dropped bytes %i times", (_, withHost, times) => {
    if (withHost) window.kivoHost = { invoke: vi.fn(), serviceBaseUrl: "", clientVersion: "" };
    const onFiles = vi.fn();
    const { getByTestId } = render(<Pane onFiles={onFiles} />);
    const files = [new File(["x"], "a.txt")];
    const dataTransfer = { types: ["Files"], files };
    fireEvent.dragEnter(getByTestId("pane"), { dataTransfer });
    expect(document.querySelector(".tg-drop-target")).not.toBeNull();
    expect(fireEvent.drop(getByTestId("pane"), { dataTransfer })).toBe(false);
    expect(document.querySelector(".tg-drop-target")).toBeNull();
    expect(onFiles).toHaveBeenCalledTimes(times);
    if (times > 0) expect(onFiles).toHaveBeenCalledWith(files);
  });
});

describe("what a drag over the pane shows", () => {
  afterEach(() => {
    delete window.kivoHost;
  });

  it.each([
    ["files, without the host", ["Files"], false, true],
    ["files, with the host", ["Files"], true, true],
    [
      "addresses (WebKitGTK's file drag), with the host",
      ["text/uri-list", "text/html"],
      true,
      true,
    ],
    ["addresses, without the host", ["text/uri-list", "text/html"], false, false],
    ["text, with the host", ["text/plain"], true, false],
  ])("a drag of %s: drop target shown %s", (_, types, withHost, shown) => {
    if (withHost) window.kivoHost = { invoke: vi.fn(), serviceBaseUrl: "", clientVersion: "" };
    const { getByTestId } = render(<Pane onFiles={vi.fn()} />);
    fireEvent.dragEnter(getByTestId("pane"), { dataTransfer: { types, files: [] } });
    expect(document.querySelector(".tg-drop-target") !== null).toBe(shown);
  });
});
