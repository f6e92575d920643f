import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Each build directory builds the UI into a folder of its own, and keeps Vite's cache (with its
// process lock) beside it: builds of several build directories, such as the development build and
// the next-version build of the self-update test, may run at the same time.
const outDir = process.env.KIVO_UI_OUT_DIR;

export default defineConfig({
  root: "ui",
  publicDir: "public",
  cacheDir: outDir ? `${outDir}-vite-cache` : undefined,
  plugins: [react()],
  build: {
    outDir: outDir ?? "../build/ui-dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./test-setup.ts"],
    include: ["**/*.test.ts", "**/*.test.tsx"],
    // A component test with several steps can take seconds on a loaded two-core machine; its
    // waits are bounded by the setup's limit, and this one only stops a test that hangs.
    testTimeout: 60_000,
  },
});
