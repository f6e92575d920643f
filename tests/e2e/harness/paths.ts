import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

/** The development build under test; scripts/e2e.sh builds it there. */
export const appBinary = resolve(
  process.env.KIVO_E2E_APP_BINARY ?? `${repoRoot}/build/e2e/kivo-messenger`,
);

/**
 * Shared by every test of a run and kept between runs: the development CA (scripts/dev-ca.sh)
 * and the generated seed media. Per-test state lives in temporary folders instead.
 */
export const sharedDataDir = resolve(process.env.KIVO_E2E_DATA_DIR ?? `${repoRoot}/build/e2e-data`);

/** Screenshots and logs of failing tests. */
export const failuresDir = resolve(
  process.env.KIVO_E2E_FAILURES_DIR ?? `${repoRoot}/build/e2e-failures`,
);

/** Service attribute of the application's items in the Secret Service. */
export const appIdentifier = "app.kivo.messenger";
