import { spawn } from "node:child_process";
import { poll } from "./poll.ts";
import { run } from "./processes.ts";

/**
 * Puts a file's bytes into the test display's clipboard under one target, as another program's
 * "copy" does (an image viewer's `image/png`, for instance).
 */
export async function copyToClipboard(
  env: NodeJS.ProcessEnv,
  target: string,
  file: string,
): Promise<void> {
  // xclip keeps serving the selection from a copy of itself that holds its output open, so only
  // the first process is waited for, and then the clipboard until it offers the target.
  await new Promise((resolve, reject) => {
    const child = spawn("xclip", ["-selection", "clipboard", "-t", target, "-i", file], {
      env,
      stdio: "ignore",
    });
    child.once("error", reject);
    child.once("exit", resolve);
  });
  await poll("xclip to own the clipboard", async () => {
    const targets = await run("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], env);
    return targets.stdout.includes(target);
  });
}
