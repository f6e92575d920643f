import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { App } from "./app.ts";

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

/** The WCAG 2.0 and 2.1 rules of levels A and AA. */
const WCAG_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

/** One rule an audited screen breaks, with where (CSS paths of the first few elements). */
export interface Violation {
  where: string;
  id: string;
  impact: string | null;
  help: string;
  targets: string[];
}

/**
 * Runs axe-core's WCAG A/AA rules on the page as it is now. The source is put into the page on
 * the first audit; a reload takes it away and the next audit puts it back.
 */
export async function audit(app: App, where: string): Promise<Violation[]> {
  const present = await app.run<boolean>("return typeof window.axe === 'object'");
  if (!present) await app.run(`${AXE_SOURCE}\nreturn true;`);
  const result = await app.runAsync<
    { error: string } | { id: string; impact: string | null; help: string; targets: string[] }[]
  >(
    `const [tags, done] = arguments;
     window.axe
       .run(document, { runOnly: { type: "tag", values: tags } })
       .then((r) => done(r.violations.map((v) => ({
         id: v.id,
         impact: v.impact ?? null,
         help: v.help,
         targets: v.nodes.slice(0, 5).map((n) => n.target.join(" ")),
       }))))
       .catch((e) => done({ error: String(e) }));`,
    WCAG_TAGS,
  );
  if (!Array.isArray(result)) throw new Error(`axe failed on ${where}: ${result.error}`);
  return result.map((violation) => ({ where, ...violation }));
}

/**
 * The violations that fail a screen: every critical one, and every serious one except colour
 * contrast, which the theme tables decide.
 */
export function blocking(violations: readonly Violation[]): Violation[] {
  return violations.filter(
    (v) => v.impact === "critical" || (v.impact === "serious" && v.id !== "color-contrast"),
  );
}

export function describe(violations: readonly Violation[]): string {
  return violations
    .map((v) => `${v.where}: ${v.id} (${v.impact}) ${v.help} — ${v.targets.join(" | ")}`)
    .join("\n");
}
