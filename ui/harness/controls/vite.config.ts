// Builds the harness page that shows About, the share link page, an opened shell card, an ended run and the crash page for
// screenshots in the real engine: `npx vite build --config harness/crash/vite.config.ts`.
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "./",
  plugins: [tailwindcss()],
  oxc: { jsx: { runtime: "automatic" } },
  build: { outDir: process.env.HARNESS_OUT ?? fileURLToPath(new URL("../../../build/harness-controls", import.meta.url)), emptyOutDir: true, assetsInlineLimit: 0 },
});
