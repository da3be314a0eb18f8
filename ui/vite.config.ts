import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The shell's security policy allows no inline script, and every asset is embedded anyway.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // The suite runs beside the native tests on a busy machine: a slow test is not a failed one.
    testTimeout: 30000,
    setupFiles: ["src/test-setup.ts"],
  },
});
