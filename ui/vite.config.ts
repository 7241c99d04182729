import { defineConfig } from "vitest/config";

// The bundle is served by the native host from its own scheme: relative asset paths,
// no inline scripts (the page's policy allows only hashed script files).
export default defineConfig({
  base: "./",
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: process.env.VEK_UI_OUT_DIR ?? "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: "node",
    // Suites start real loopback servers; a loaded machine may take a while to start them.
    hookTimeout: 60_000,
    testTimeout: 30_000,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
