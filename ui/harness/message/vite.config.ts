// Builds the harness page that shows message bodies and cards for screenshots in the real
// engine: `npx vite build --config harness/message/vite.config.ts`.
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "./",
  plugins: [tailwindcss()],
  oxc: { jsx: { runtime: "automatic" } },
  build: { outDir: process.env.HARNESS_OUT ?? fileURLToPath(new URL("../../../build/harness-message", import.meta.url)), emptyOutDir: true, assetsInlineLimit: 0 },
});
