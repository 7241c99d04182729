// @vitest-environment jsdom
// The network section and the kept proxy override against the real native commands (vekctl),
// its real "ui.json" and its keyring, with a loopback proxy that demands a password: an address
// the checks refuse is never handed on; a saved proxy is what the native status reports and the
// native side authenticates with it, while the password is neither shown back nor written to
// the settings file; a file that still holds a password is moved over at start; clearing
// removes the kept secret; a keyring that refuses leaves the old file and shows why.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { act } from "react";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { applyStoredProxy, PROXY_OVERRIDE_SECRET, saveProxyOverride, type ProxyDeps } from "../../../auth/net_proxy";
import { initI18n } from "../../../i18n";
import { loadKvDocument } from "../../../platform/kv";
import { createModelFetch } from "../../../platform/model_fetch";
import { DocumentStorage, UI_DOCUMENT } from "../../../platform/ui_storage";
import { createSettingsStore, SETTINGS_KEY, SETTINGS_VERSION } from "../../../stores/settings";
import { container, mountPerTest, root } from "../../../test_support/dom";
import { startNativeRunner, VEKCTL, type NativeRunner } from "../../../test_support/native_runner";
import { NetworkSection } from "./network_section";

const USER = "alice";
const PASSWORD = "pr0xy-s3cret-77";
// A model origin the native relay serves; every request to it goes through the proxy in effect.
const RELAYED = "http://localhost:7001/v1/proxy-check";

mountPerTest();

// A loopback forward proxy answering every request itself: 200 with the expected credentials,
// 407 without them.
async function startProxy(): Promise<{ bare: string; full: string; stop: () => void }> {
  const expected = "Basic " + Buffer.from(`${USER}:${PASSWORD}`).toString("base64");
  const server: Server = createServer((req, res) => {
    req.resume();
    if (req.headers["proxy-authorization"] === expected) res.writeHead(200, { "content-type": "text/plain" }).end("through the proxy");
    else res.writeHead(407, { "proxy-authenticate": 'Basic realm="test"' }).end();
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const port = (server.address() as AddressInfo).port;
  return { bare: `http://${USER}@127.0.0.1:${port}`, full: `http://${USER}:${PASSWORD}@127.0.0.1:${port}`, stop: () => server.close() };
}

function findFile(dir: string, name: string): string | null {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    const st = statSync(path, { throwIfNoEntry: false });
    if (st?.isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    } else if (st?.isFile() && entry === name) return path;
  }
  return null;
}

// Every regular file under a folder, with its text.
function filesUnder(dir: string): Array<[string, string]> {
  const out: Array<[string, string]> = [];
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    const st = statSync(path, { throwIfNoEntry: false });
    if (st?.isDirectory()) out.push(...filesUnder(path));
    else if (st?.isFile()) out.push([path, readFileSync(path).toString("latin1")]);
  }
  return out;
}

// One start of the interface on the runner's "ui.json": the document read afresh from disk,
// the settings store over it and the proxy operations' seams wired to both.
async function startInterface(runner: NativeRunner) {
  const doc = await loadKvDocument(runner.invoke, async () => () => {}, UI_DOCUMENT, { autoSave: false });
  await doc.reload().catch(() => undefined);
  const initial: Record<string, string> = {};
  for (const [k, v] of await doc.entries()) if (typeof v === "string") initial[k] = v;
  const storage = new DocumentStorage(doc, initial);
  const settings = createSettingsStore(() => storage);
  const applied: Array<string | null> = [];
  const deps: ProxyDeps = {
    native: runner.invoke as ProxyDeps["native"],
    stored: () => settings.store.get().proxyOverride,
    store: (url) => settings.setProxyOverride(url),
    persist: () => storage.flush(),
    applyHttp: (url) => void applied.push(url),
  };
  return { doc, storage, settings, deps, applied };
}

// The settings file as it is on disk (after the pending writes), and its stored override.
async function onDisk(runner: NativeRunner, storage: DocumentStorage): Promise<{ text: string; proxyOverride?: string }> {
  await storage.flush();
  const path = findFile(runner.home, UI_DOCUMENT);
  if (!path) return { text: "" };
  const text = readFileSync(path, "utf8");
  const entry = (JSON.parse(text) as Record<string, unknown>)[SETTINGS_KEY];
  const state = typeof entry === "string" ? (JSON.parse(entry) as { state: { proxyOverride?: string } }).state : {};
  return { text, proxyOverride: state.proxyOverride };
}

// The status of a request the native relay sends through the proxy in effect.
async function relayedStatus(runner: NativeRunner): Promise<number> {
  const answer = await createModelFetch(runner.invoke)(RELAYED, { method: "POST", body: "{}" });
  await answer.text();
  return answer.status;
}

const keptSecret = (runner: NativeRunner) => runner.invoke<string | null>("secret_get", { key: PROXY_OVERRIDE_SECRET });

const q = (css: string) => container.querySelector<HTMLElement>(css);
const settle = () => act(async () => new Promise((r) => setTimeout(r, 50)));
// Waits out a save in flight (the button is disabled while it runs).
async function saveFinished() {
  const deadline = Date.now() + 10_000;
  do await settle();
  while ((q("[data-testid=proxy-save]") as HTMLButtonElement).disabled && Date.now() < deadline);
}
async function saveInForm(value: string) {
  const input = q("[data-testid=proxy-input]") as HTMLInputElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => q("[data-testid=proxy-save]")!.click());
  await saveFinished();
}

describe.skipIf(!existsSync(VEKCTL))("the proxy override on the real native side", () => {
  let runner: NativeRunner;
  let proxy: Awaited<ReturnType<typeof startProxy>>;
  beforeAll(async () => {
    await initI18n();
    runner = (await startNativeRunner())!;
    proxy = await startProxy();
  }, 60_000);
  afterAll(() => {
    runner?.stop();
    proxy?.stop();
  });

  it("the section refuses a bad address before the native side, keeps a good one without its password and clears it", async () => {
    const app = await startInterface(runner);
    const calls: string[] = [];
    const native = (command: string, args?: Record<string, unknown>) => {
      calls.push(command);
      return runner.invoke(command, args ?? {});
    };
    const deps: ProxyDeps = { ...app.deps, native: native as ProxyDeps["native"] };
    await act(async () => root.render(<NetworkSection native={native} deps={deps} />));
    await settle();
    const before = (await runner.invoke("net_proxy_status", {})) as { effective: string | null };
    expect(q("[data-testid=proxy-effective]")!.textContent).toBe(before.effective ?? "Direct connection");

    await saveInForm("ftp://127.0.0.1:21");
    expect(q("[data-testid=proxy-error]")!.textContent).not.toBe("");
    expect(calls).not.toContain("net_proxy_set_override");

    await saveInForm(proxy.full);
    expect(q("[data-testid=proxy-error]")?.textContent ?? null).toBeNull();
    expect(calls).toContain("net_proxy_set_override");
    const status = (await runner.invoke("net_proxy_status", {})) as { source: string; effective: string };
    expect(status.source).toBe("override");
    expect(q("[data-testid=proxy-effective]")!.textContent).toBe(status.effective);
    expect(q("[data-testid=proxy-effective]")!.textContent).toContain(new URL(proxy.full).host);
    expect(q("[data-testid=proxy-source]")!.textContent).toBe("Manual");
    expect((q("[data-testid=proxy-input]") as HTMLInputElement).value).toBe("");
    expect(container.innerHTML).not.toContain(PASSWORD);
    // The native side has the whole address; the file only the address without the password.
    expect(await relayedStatus(runner)).toBe(200);
    expect(app.applied.at(-1)).toBe(proxy.full);
    const saved = await onDisk(runner, app.storage);
    expect(saved.proxyOverride).toBe(proxy.bare);
    expect(saved.text).not.toContain(PASSWORD);
    expect(await keptSecret(runner)).toBe(proxy.full);
    for (const [path, text] of filesUnder(runner.home)) expect(text.includes(PASSWORD), path).toBe(false);

    await act(async () => q("[data-testid=proxy-clear]")!.click());
    await saveFinished();
    expect(((await runner.invoke("net_proxy_status", {})) as { source: string }).source).not.toBe("override");
    expect(app.settings.store.get().proxyOverride).toBeUndefined();
    expect(q("[data-testid=proxy-clear]")).toBeNull();
    expect(await keptSecret(runner)).toBeNull();
    expect((await onDisk(runner, app.storage)).proxyOverride).toBeUndefined();
  });

  it("a file holding a password moves it to the keyring at start; later starts put it back for the native side only", async () => {
    const old = await startInterface(runner);
    // A settings file written before the password was kept apart.
    old.storage.setItem(SETTINGS_KEY, JSON.stringify({ state: { proxyOverride: proxy.full }, version: SETTINGS_VERSION }));
    expect((await onDisk(runner, old.storage)).text).toContain(PASSWORD);
    await runner.invoke("net_proxy_set_override", { url: null });

    const first = await startInterface(runner);
    await applyStoredProxy(first.settings.store.get().proxyOverride, first.deps);
    const migrated = await onDisk(runner, first.storage);
    expect(migrated.proxyOverride).toBe(proxy.bare);
    expect(migrated.text).not.toContain(PASSWORD);
    expect(await keptSecret(runner)).toBe(proxy.full);
    expect(await relayedStatus(runner)).toBe(200);
    expect(first.applied).toEqual([proxy.full]);

    await runner.invoke("net_proxy_set_override", { url: null });
    expect(((await runner.invoke("net_proxy_status", {})) as { overrideUrl: string | null }).overrideUrl).toBeNull();
    const second = await startInterface(runner);
    expect(second.settings.store.get().proxyOverride).toBe(proxy.bare);
    await applyStoredProxy(second.settings.store.get().proxyOverride, second.deps);
    expect(await relayedStatus(runner)).toBe(200);
    expect(second.applied).toEqual([proxy.full]);
    expect((await onDisk(runner, second.storage)).text).not.toContain(PASSWORD);
  });

  it("the kept address saved again keeps its password; another address or a clear removes it", async () => {
    const app = await startInterface(runner);
    await saveProxyOverride(proxy.full, app.deps);
    expect(await keptSecret(runner)).toBe(proxy.full);

    // The sign-in form offers the kept address without its password; saved unchanged, it still works.
    await saveProxyOverride(proxy.bare, app.deps);
    expect(await keptSecret(runner)).toBe(proxy.full);
    expect(await relayedStatus(runner)).toBe(200);

    const other = proxy.bare.replace(`${USER}@`, "");
    await saveProxyOverride(other, app.deps);
    expect(await keptSecret(runner)).toBeNull();
    expect(await relayedStatus(runner)).toBe(407);
    expect((await onDisk(runner, app.storage)).proxyOverride).toBe(other);

    await saveProxyOverride(proxy.full, app.deps);
    await saveProxyOverride("", app.deps);
    expect(await keptSecret(runner)).toBeNull();
    const cleared = await onDisk(runner, app.storage);
    expect(cleared.proxyOverride).toBeUndefined();
    expect(cleared.text).not.toContain(PASSWORD);
  });
});

describe.skipIf(!existsSync(VEKCTL))("the proxy override when the keyring refuses", () => {
  let runner: NativeRunner;
  let proxy: Awaited<ReturnType<typeof startProxy>>;
  beforeAll(async () => {
    await initI18n();
    runner = (await startNativeRunner())!;
    proxy = await startProxy();
  }, 60_000);
  afterAll(() => {
    runner?.stop();
    proxy?.stop();
  });

  it("a save leaves the old file and the old native override, and shows the error", async () => {
    const app = await startInterface(runner);
    const first = proxy.bare.replace(`${USER}@`, "");
    await saveProxyOverride(first, app.deps);
    const before = await onDisk(runner, app.storage);
    expect(before.proxyOverride).toBe(first);
    runner.stopKeyring();

    await act(async () => root.render(<NetworkSection native={runner.invoke} deps={app.deps} />));
    await settle();
    await saveInForm(proxy.full);
    expect(q("[data-testid=proxy-error]")!.textContent).toMatch(/keyring/);
    expect(q("[data-testid=proxy-saved]")).toBeNull();
    // Only the field still holds what was typed, to try again.
    expect((q("[data-testid=proxy-input]") as HTMLInputElement).value).toBe(proxy.full);
    q("[data-testid=proxy-input]")!.remove();
    expect(container.innerHTML).not.toContain(PASSWORD);
    expect((await onDisk(runner, app.storage)).text).toBe(before.text);
    expect(app.settings.store.get().proxyOverride).toBe(first);
    const status = (await runner.invoke("net_proxy_status", {})) as { overrideUrl: string };
    expect(status.overrideUrl).toBe(first);
    expect(await relayedStatus(runner)).toBe(407);
  });

  it("at start a file holding a password stays as it was and the address is used as stored", async () => {
    const app = await startInterface(runner);
    app.storage.setItem(SETTINGS_KEY, JSON.stringify({ state: { proxyOverride: proxy.full }, version: SETTINGS_VERSION }));
    const before = await onDisk(runner, app.storage);
    await runner.invoke("net_proxy_set_override", { url: null });

    const next = await startInterface(runner);
    await applyStoredProxy(next.settings.store.get().proxyOverride, next.deps);
    expect((await onDisk(runner, next.storage)).text).toBe(before.text);
    expect(await relayedStatus(runner)).toBe(200);
  });
});
