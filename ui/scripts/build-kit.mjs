#!/usr/bin/env node
// Builds the preview UI kit: three self-contained scripts (core.js, icons.js, charts.js) and
// the kit manifest (manifest.json: the stamp, and for every module specifier an island may
// import its bundle and exports, plus the kit sheet's classes), into the folder given.
// The stamp is the first 12 hexadecimal characters of the SHA-256 over each bundle's name, a
// NUL byte and its bytes, in that order; tools/embed_preview_assets.py checks it again.
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import { build } from "vite";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const kitDir = join(ui, "src/preview/kit");
const out = resolve(process.argv[2] ?? join(ui, "dist-kit"));
const BUNDLES = ["core", "icons", "charts"];
const ENTRIES = { core: "core.tsx", icons: "icons.ts", charts: "charts.ts" };

// icons.js and charts.js use core's React through the registry, never a copy of their own:
// each of these imports becomes a module that hands over core's (their libraries import them
// both as modules and with CommonJS require).
const SHARED = { react: "window.__vaKit.lib.React", "react-dom": "window.__vaKit.lib.ReactDOM", "react/jsx-runtime": "window.__vaKit.lib.jsxRuntime" };
const SHARED_PREFIX = "\0va-kit-shared:";
const sharedFromCore = {
  name: "va-kit-shared",
  enforce: "pre",
  resolveId: (source) => (Object.hasOwn(SHARED, source) ? SHARED_PREFIX + source : null),
  load: (id) => (id.startsWith(SHARED_PREFIX) ? `module.exports = ${SHARED[id.slice(SHARED_PREFIX.length)]};` : null),
};
const needsCore = (bundle) =>
  `if(!(window.__vaKit&&window.__vaKit.lib))throw new Error("UI kit ${bundle}.js refused to load: load core.js first");`;

async function buildBundle(bundle, tmp) {
  const shared = bundle !== "core";
  await build({
    configFile: false,
    root: ui,
    // Production whatever the caller's NODE_ENV (a test runner sets "test"): no development JSX.
    mode: "production",
    logLevel: "error",
    publicDir: false,
    // Library builds keep process.env references; the kit is always the production React.
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    oxc: { jsx: { runtime: "automatic", development: false } },
    plugins: shared ? [sharedFromCore] : [],
    build: {
      outDir: tmp,
      emptyOutDir: false,
      minify: true,
      sourcemap: false,
      reportCompressedSize: false,
      lib: { entry: join(kitDir, ENTRIES[bundle]), formats: ["iife"], name: "__vaKitBundle", fileName: () => `${bundle}.js` },
      rollupOptions: { output: { banner: shared ? needsCore(bundle) : undefined } },
    },
  });
  return readFileSync(join(tmp, `${bundle}.js`));
}

// What the registry holds once the three bundles ran, read from the bundles themselves.
function registryModules(texts) {
  const dom = new JSDOM("<!doctype html><html><head></head><body></body></html>", { runScripts: "outside-only", pretendToBeVisual: true });
  for (const bundle of BUNDLES) dom.window.eval(texts[bundle].toString("utf8"));
  const kit = dom.window.__vaKit;
  const modules = {};
  const owner = { react: "core", "react/jsx-runtime": "core", "react-dom": "core", "react-dom/client": "core", "@va/ui": "core", "lucide-react": "icons", recharts: "charts" };
  for (const [specifier, namespace] of Object.entries(kit.modules)) {
    if (!owner[specifier]) throw new Error(`kit module ${specifier} has no bundle`);
    const exports = Object.keys(namespace).filter((name) => name !== "default" && name !== "__esModule").sort();
    modules[specifier] = { bundle: owner[specifier], exports };
  }
  dom.window.close();
  return modules;
}

function sheetClasses() {
  const sheet = readFileSync(join(kitDir, "kit.css"), "utf8");
  return [...new Set([...sheet.matchAll(/\.(va-[a-z0-9-]+)/g)].map((m) => m[1]))].sort();
}

async function main() {
  const tmp = join(out, ".build");
  rmSync(tmp, { recursive: true, force: true });
  mkdirSync(tmp, { recursive: true });
  const texts = {};
  for (const bundle of BUNDLES) texts[bundle] = await buildBundle(bundle, tmp);
  const digest = createHash("sha256");
  for (const bundle of BUNDLES) digest.update(Buffer.concat([Buffer.from(`${bundle}.js\0`), texts[bundle]]));
  const manifest = { stamp: digest.digest("hex").slice(0, 12), bundles: BUNDLES, modules: registryModules(texts), classes: sheetClasses() };
  for (const bundle of BUNDLES) writeAtomically(join(out, `${bundle}.js`), texts[bundle]);
  writeAtomically(join(out, "manifest.json"), Buffer.from(JSON.stringify(manifest) + "\n"));
  rmSync(tmp, { recursive: true, force: true });
}

// Written aside and renamed, so a reader never sees half a bundle.
function writeAtomically(path, data) {
  writeFileSync(`${path}.tmp`, data);
  renameSync(`${path}.tmp`, path);
}

main().catch((err) => {
  console.error(err instanceof Error ? err.stack : err);
  process.exit(1);
});
