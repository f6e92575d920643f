import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MessageText, SHOWN_AT_FIRST } from "./MessageText";

const shownText = (container: HTMLElement) =>
  Array.from(container.querySelectorAll("span > span, span > strong, span > a"))
    .map((s) => s.textContent)
    .join("");

describe("a message text", () => {
  it.each([
    ["a text at the limit, in full", "ж".repeat(SHOWN_AT_FIRST), "ж".repeat(SHOWN_AT_FIRST), false],
    [
      "a longer one, its beginning",
      "ж".repeat(SHOWN_AT_FIRST) + "хвост",
      "ж".repeat(SHOWN_AT_FIRST),
      true,
    ],
    [
      "an emoji across the limit, not halved",
      "ж".repeat(SHOWN_AT_FIRST - 1) + "😀 хвост",
      "ж".repeat(SHOWN_AT_FIRST - 1),
      true,
    ],
  ])("shows %s", (_name, text, shown, more) => {
    const { container } = render(<MessageText text={text} />);
    expect(shownText(container)).toBe(shown);
    expect(screen.queryByRole("button", { name: "Показать полностью" }) !== null).toBe(more);
  });

  it("shows the rest when asked, formatted like the beginning", () => {
    const text = `**жирный** ${"ж".repeat(SHOWN_AT_FIRST)} https://example.test/конец`;
    const { container } = render(<MessageText text={text} />);
    expect(container.querySelector("strong")).toHaveTextContent("жирный");
    expect(container.querySelector("a")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Показать полностью" }));
    expect(shownText(container)).toBe(
      `жирный ${"ж".repeat(SHOWN_AT_FIRST)} https://example.test/конец`,
    );
    expect(container.querySelector("a")).toHaveAttribute("href", "https://example.test/конец");
    expect(screen.queryByRole("button")).toBeNull();
  });
});
