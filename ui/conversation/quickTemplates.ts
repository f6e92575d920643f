import { quickTemplatesKey, readLocalJson } from "../platform/storage";

/** A prepared reply, called up by typing its command in the composer. */
export interface QuickTemplate {
  cmd: string;
  title: string;
  text: string;
}

export const defaultQuickTemplates: readonly QuickTemplate[] = [
  { cmd: "/привет", title: "Приветствие", text: "Привет! На связи, чем могу помочь?" },
  {
    cmd: "/созвон",
    title: "Ссылка на созвон",
    text: "Давайте созвонимся, скидываю ссылку на встречу:",
  },
  {
    cmd: "/дз",
    title: "Проверка задания",
    text: "Задание принято, отличная работа! Если будут вопросы — пиши.",
  },
  {
    cmd: "/статус",
    title: "Запрос статуса",
    text: "Подскажи, пожалуйста, на каком этапе сейчас задача?",
  },
];

function isTemplate(value: unknown): value is QuickTemplate {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.cmd === "string" &&
    typeof entry.title === "string" &&
    typeof entry.text === "string"
  );
}

/**
 * The stored list in its order, or the built-in one when nothing usable is stored. The list is
 * written by hand or by other tools, so an entry that is not a template is skipped rather than
 * trusted: one bad entry must not take the menu (or the composer under it) down.
 */
export function loadQuickTemplates(): QuickTemplate[] {
  const stored = readLocalJson(quickTemplatesKey);
  if (Array.isArray(stored)) {
    const usable = stored.filter(isTemplate).map(({ cmd, title, text }) => ({ cmd, title, text }));
    if (usable.length > 0) return usable;
  }
  return [...defaultQuickTemplates];
}

/** The templates the slash menu lists for the composer text; the text is not trimmed. */
export function matchingTemplates(
  templates: readonly QuickTemplate[],
  composerText: string,
): QuickTemplate[] {
  const typed = composerText.toLowerCase();
  return templates.filter((template) => template.cmd.startsWith(typed));
}

export function slashMenuShown(composerText: string): boolean {
  return composerText.startsWith("/");
}
