import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig } from "eslint/config";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig([
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    rules: {
      // Leaving fields out of a copy by destructuring them away is how the queue resets an entry.
      "@typescript-eslint/no-unused-vars": ["error", { ignoreRestSiblings: true }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [reactHooks.configs.flat["recommended-latest"]],
    languageOptions: { globals: globals.browser },
  },
  {
    // Tests read what crossed the bridge as loose JSON.
    files: ["src/**/*.test.{ts,tsx}", "src/test/**", "src/bridge/testShell.ts"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
  // The stand-ins for the window's message handler run inside the page.
  { files: ["dev/*-stub.js"], languageOptions: { globals: globals.browser, sourceType: "script" } },
  // The drivers run in Node and hand functions to the page, which run there.
  { files: ["dev/*.mjs", "e2e/*.mjs"], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
  { files: ["*.config.*"], languageOptions: { globals: globals.node } },
]);
