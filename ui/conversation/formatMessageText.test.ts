import { formatMessageText, type TextSegment } from "./formatMessageText";

const plain = (text: string): TextSegment => ({ kind: "plain", text });
const bold = (text: string): TextSegment => ({ kind: "bold", text });
const link = (text: string, url = text): TextSegment => ({ kind: "link", text, url });

describe("formatMessageText", () => {
  it.each<[string, string, TextSegment[]]>([
    [
      "bold, then a Markdown link, then a bare link before a full stop",
      "Это **важно**: [сайт](https://kivo.example/a) и https://kivo.example/b.",
      [
        plain("Это "),
        bold("важно"),
        plain(": "),
        link("сайт", "https://kivo.example/a"),
        plain(" и "),
        link("https://kivo.example/b"),
        plain("."),
      ],
    ],
    [
      "a link inside bold stays bold text",
      "**https://kivo.example**",
      [bold("https://kivo.example")],
    ],
    ["two asterisks alone", "a ** b", [plain("a ** b")]],
    ["four asterisks alone", "****", [plain("****")]],
    [
      "bold markers inside a link label stay in the label",
      "[**x**](http://h/p)",
      [link("**x**", "http://h/p")],
    ],
    [
      "a bare link leaves a closing parenthesis it did not open",
      "(http://h/p)",
      [plain("("), link("http://h/p"), plain(")")],
    ],
    ["a Markdown link with a bad scheme is not a link", "[x](ftp://h)", [plain("[x](ftp://h)")]],
    ["newlines stay in plain text", "a\nb", [plain("a\nb")]],
    ["empty text", "", []],
  ])("%s", (_name, text, expected) => {
    expect(formatMessageText(text)).toEqual(expected);
  });

  it("handles a huge text in linear pieces", () => {
    const text = "слово **жирно** https://h/x ".repeat(5000);
    const segments = formatMessageText(text);
    expect(segments).toHaveLength(5000 * 4 + 1);
    expect(segments.map((s) => s.text).join("")).toBe(text.replace(/\*\*/g, ""));
  });
});
