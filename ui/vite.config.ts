import { readFileSync } from "node:fs";
import tailwindcss from "@tailwindcss/vite";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// Node 20 lacks Map.groupBy, which the test runner's reporter uses to print failures; without
// it a failing test shows only a crash of the reporter.
if (typeof (Map as { groupBy?: unknown }).groupBy !== "function") {
  Object.defineProperty(Map, "groupBy", {
    configurable: true,
    writable: true,
    value<T, K>(items: Iterable<T>, key: (item: T, index: number) => K): Map<K, T[]> {
      const groups = new Map<K, T[]>();
      let i = 0;
      for (const item of items) {
        const k = key(item, i++);
        const group = groups.get(k);
        if (group) group.push(item);
        else groups.set(k, [item]);
      }
      return groups;
    },
  });
}

// The preview kit's manifest as the module "virtual:va-kit-manifest": the file the kit build
// wrote (VEK_KIT_MANIFEST), or an empty manifest when the kit was not built.
function kitManifest(): Plugin {
  const id = "\0va-kit-manifest";
  return {
    name: "va-kit-manifest",
    resolveId: (source) => (source === "virtual:va-kit-manifest" ? id : null),
    load(source) {
      if (source !== id) return null;
      const file = process.env.VEK_KIT_MANIFEST;
      if (file) this.addWatchFile(file);
      const text = file ? readFileSync(file, "utf8") : JSON.stringify({ stamp: "", bundles: [], modules: {}, classes: [] });
      return `export default ${text.trim()};`;
    },
  };
}

// The text tables are imported as their JSON text ("?raw") and parsed at run time; their
// indentation is dropped from the bundle.
function compactTexts(): Plugin {
  const table = /\/src\/locales\/[^/]+\/[^/]+\.json\?raw$/;
  return {
    name: "va-compact-texts",
    enforce: "pre",
    load(id) {
      if (!table.test(id)) return null;
      const file = id.slice(0, -"?raw".length);
      this.addWatchFile(file);
      return `export default ${JSON.stringify(JSON.stringify(JSON.parse(readFileSync(file, "utf8"))))};`;
    },
  };
}

// The bundle is served by the native host from its own scheme: relative asset paths,
// no inline scripts (the page's policy allows only hashed script files).
export default defineConfig({
  base: "./",
  plugins: [tailwindcss(), kitManifest(), compactTexts()],
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: process.env.VEK_UI_OUT_DIR ?? "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  // Workers load their grammars and themes on demand: they are modules with chunks of their own.
  worker: { format: "es" },
  test: {
    environment: "node",
    // Suites start real loopback servers; a loaded machine may take a while to start them.
    hookTimeout: 60_000,
    testTimeout: 30_000,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
