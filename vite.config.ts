import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  root: "ui",
  publicDir: "public",
  plugins: [react()],
  build: {
    outDir: process.env.KIVO_UI_OUT_DIR ?? "../build/ui-dist",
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
