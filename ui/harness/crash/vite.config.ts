// Builds the harness page that shows the crash page, the feedback dialog and My feedback for
// screenshots in the real engine: `npx vite build --config harness/crash/vite.config.ts`.
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "./",
  plugins: [tailwindcss()],
  oxc: { jsx: { runtime: "automatic" } },
  build: { outDir: process.env.HARNESS_OUT ?? fileURLToPath(new URL("../../../build/harness-crash", import.meta.url)), emptyOutDir: true, assetsInlineLimit: 0 },
});
