// The interface speaks Russian whatever the system's locale is, so its dates and times do too:
// "17.12.2026, 23:47:36" in the local time zone.
const UI_LOCALE = "ru-RU";

/** Local date and time in the interface's language. */
export function formatDateTime(date: Date): string {
  return date.toLocaleString(UI_LOCALE);
}

/** Local "HH:MM" in the interface's language. */
export function formatHoursMinutes(date: Date): string {
  return date.toLocaleTimeString(UI_LOCALE, { hour: "2-digit", minute: "2-digit" });
}
