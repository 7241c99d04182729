// Builds the harness page that shows the composer, the model picker, attachments and the empty
// page in chosen states, for screenshots in the real engine: npx vite build --config harness/vite.config.ts
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "./",
  plugins: [tailwindcss()],
  oxc: { jsx: { runtime: "automatic" } },
  build: { outDir: process.env.VEK_HARNESS_OUT ?? "/tmp/vek-composer-harness", emptyOutDir: true, modulePreload: { polyfill: false } },
});
