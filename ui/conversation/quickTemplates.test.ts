import { defaultQuickTemplates, loadQuickTemplates, matchingTemplates } from "./quickTemplates";

const key = "kivo_quick_templates_v1";
const own = { cmd: "/ok", title: "Ок", text: "Принято" };

describe("loadQuickTemplates", () => {
  it.each<[string, string | null, unknown[]]>([
    ["nothing stored", null, [...defaultQuickTemplates]],
    ["an empty array", "[]", [...defaultQuickTemplates]],
    ["text that is not JSON", "{not json", [...defaultQuickTemplates]],
    [
      "an object, not an array",
      JSON.stringify({ cmd: "/a", title: "", text: "" }),
      [...defaultQuickTemplates],
    ],
    ["one template, which replaces all four", JSON.stringify([own]), [own]],
    [
      "templates in their stored order",
      JSON.stringify([own, { cmd: "/Б", title: "б", text: "б" }]),
      [own, { cmd: "/Б", title: "б", text: "б" }],
    ],
    [
      "entries that are not templates among good ones, which are skipped",
      JSON.stringify([null, 7, "x", [], { cmd: "/x", title: 1, text: "t" }, { cmd: "/y" }, own]),
      [own],
    ],
    [
      "only entries that are not templates",
      JSON.stringify([null, { cmd: 1 }]),
      [...defaultQuickTemplates],
    ],
    [
      "members beyond the three, which are dropped",
      JSON.stringify([{ ...own, extra: true }]),
      [own],
    ],
  ])("with %s", (_label, stored, expected) => {
    if (stored !== null) localStorage.setItem(key, stored);
    expect(loadQuickTemplates()).toEqual(expected);
    // Only read, never written back.
    expect(localStorage.getItem(key)).toBe(stored);
  });

  it("the built-in list holds the four templates in order", () => {
    expect(defaultQuickTemplates.map((t) => [t.cmd, t.title])).toEqual([
      ["/привет", "Приветствие"],
      ["/созвон", "Ссылка на созвон"],
      ["/дз", "Проверка задания"],
      ["/статус", "Запрос статуса"],
    ]);
  });
});

describe("matchingTemplates", () => {
  const stored = [{ cmd: "/Отчёт", title: "", text: "" }, ...defaultQuickTemplates];
  it.each<[string, string[]]>([
    ["/", ["/Отчёт", "/привет", "/созвон", "/дз", "/статус"]],
    ["/о", []],
    ["/ПРИ", ["/привет"]],
    ["/привет ", []],
    [" /привет", []],
  ])("%j", (typed, commands) => {
    expect(matchingTemplates(stored, typed).map((t) => t.cmd)).toEqual(commands);
  });
});
