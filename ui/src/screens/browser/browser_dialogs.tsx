// The two setup dialogs an agent may wait for: installing the connector extension in the
// user's everyday browser, and the local-network permission. Each shows the open request of
// its store, polls until the thing is there, and answers the request when closed.
import { useEffect, useRef, useState } from "react";
import { CheckCircle2, Loader2 } from "lucide-react";
import { CardDialog } from "../../cards/dialog";
import { t } from "../../i18n";
import { useStore } from "../../stores/store";
import { toaster } from "../../util/toasts";
import { tryWriteClipboardText } from "../../util/clipboard";
import { extensionSetup, type ExtensionSetupStore } from "../../agent/browser/extension_setup";
import { localNetworkPrompt, type LocalNetworkPrompt } from "../../agent/browser/local_network_prompt";

export const POLL_MS = 1500;
export const SETTLE_MS = 1200;
export const BROWSER_NAMES: Readonly<Record<string, string>> = { chrome: "Google Chrome", edge: "Microsoft Edge", brave: "Brave" };
export const EXTENSION_PAGES: Readonly<Record<string, string>> = { chrome: "chrome://extensions", edge: "edge://extensions", brave: "brave://extensions" };
const SETTINGS_URL = "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";

export type DialogCall = (name: string, args: Record<string, unknown>) => Promise<unknown>;

async function defaultCall(name: string, args: Record<string, unknown>): Promise<unknown> {
  const { call } = await import("../../platform/native_call");
  return call(name, args);
}

interface BrowserFacts {
  connected: boolean;
  folder: string;
  browsers: string[];
}

function factsOf(raw: unknown): BrowserFacts {
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  return {
    connected: r.extension === true,
    folder: typeof r.extension_folder === "string" ? r.extension_folder : "",
    browsers: Array.isArray(r.browsers) ? r.browsers.filter((b): b is string => typeof b === "string" && b in BROWSER_NAMES) : [],
  };
}

const button = "rounded-lg border border-zinc-200 px-3 py-1.5 text-[13px] font-medium hover:bg-zinc-50 disabled:opacity-50 dark:border-zinc-700 dark:hover:bg-zinc-800";
const primary = "rounded-lg bg-orange-500 px-3 py-1.5 text-[13px] font-medium text-white hover:bg-orange-600 disabled:opacity-50";

async function copy(text: string): Promise<void> {
  if (await tryWriteClipboardText(text)) toaster.push("ok", t("common:action.copied"));
}

function ExtensionSetupBody({ store, reason, call }: { store: ExtensionSetupStore; reason?: string; call: DialogCall }) {
  const [facts, setFacts] = useState<BrowserFacts>({ connected: false, folder: "", browsers: [] });
  const [installing, setInstalling] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const atStart = useRef<boolean | null>(null);
  const answered = useRef(false);

  useEffect(() => {
    let live = true;
    let settle: ReturnType<typeof setTimeout> | null = null;
    const poll = async () => {
      let next: BrowserFacts | null = null;
      try {
        next = factsOf(await call("browser_status", {}));
      } catch {
        // Not yet: the next poll tries again.
      }
      if (!live || !next) return;
      if (atStart.current === null) atStart.current = next.connected;
      setFacts(next);
      if (next.connected && reason && atStart.current === false && !settle && !answered.current) {
        settle = setTimeout(() => {
          answered.current = true;
          store.resolve(true);
        }, SETTLE_MS);
      }
    };
    void poll();
    const timer = setInterval(poll, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
      if (settle) clearTimeout(settle);
    };
  }, [call, reason, store]);

  const install = async (browser: string) => {
    setChosen(browser);
    setInstalling(true);
    setProblem(null);
    try {
      const got = (await call("browser_install_extension", { browser })) as Record<string, unknown> | null;
      if (got?.connected !== true) setProblem(typeof got?.error === "string" && got.error ? got.error : "the extension did not connect");
    } catch (err) {
      setProblem(err instanceof Error ? err.message : String(err));
    } finally {
      setInstalling(false);
    }
  };

  const offered = facts.browsers.length ? facts.browsers : ["chrome", "edge"];
  const page = EXTENSION_PAGES[chosen ?? "chrome"] ?? EXTENSION_PAGES.chrome!;
  const status = facts.connected ? (reason && atStart.current === false ? t("tools:browser.extension.continuing") : t("tools:browser.extension.connected")) : t("tools:browser.extension.waiting");
  return (
    <>
      {reason ? <p className="m-0 text-[13px] font-medium" data-reason="">{t("tools:browser.extension.reason", { reason })}</p> : null}
      <p className="m-0 text-[13px] text-zinc-600 dark:text-zinc-400">{t("tools:browser.extension.intro")}</p>
      <div className="flex items-center gap-2 text-[13px]" data-status={facts.connected ? "connected" : "waiting"}>
        {facts.connected ? <CheckCircle2 size={15} className="text-emerald-600" /> : <Loader2 size={15} className="animate-spin text-zinc-400" />}
        {status}
      </div>
      <section className="space-y-2 rounded-xl border border-zinc-200 p-3 dark:border-zinc-700">
        <div className="text-[13px] font-semibold">{t("tools:browser.extension.autoTitle")}</div>
        <p className="m-0 text-[12px] text-zinc-500">{t("tools:browser.extension.autoHint")}</p>
        <div className="flex flex-wrap gap-2">
          {offered.map((b, i) => (
            <button key={b} type="button" className={i === 0 ? primary : button} disabled={installing} data-install={b} onClick={() => void install(b)}>
              {t("tools:browser.extension.installIn", { browser: BROWSER_NAMES[b] ?? b })}
            </button>
          ))}
        </div>
        {installing ? <p className="m-0 text-[12px] text-amber-700 dark:text-amber-400">{t("tools:browser.extension.working")}</p> : null}
        {problem ? (
          /accessibility/i.test(problem) ? (
            <div className="flex items-center gap-2 text-[12px] text-rose-700 dark:text-rose-400" data-problem="accessibility">
              {t("tools:browser.extension.needAccessibility")}
              <button type="button" className={button} onClick={() => void call("gui_request_permission", { kind: "accessibility" }).catch(() => undefined)}>
                {t("tools:browser.extension.grant")}
              </button>
            </div>
          ) : (
            <p className="m-0 text-[12px] text-rose-700 dark:text-rose-400" data-problem="">
              {t("tools:browser.extension.autoFailed")} {problem}
            </p>
          )
        ) : null}
      </section>
      <section className="space-y-2 rounded-xl border border-zinc-200 p-3 text-[13px] dark:border-zinc-700">
        <div className="font-semibold">{t("tools:browser.extension.manualTitle")}</div>
        <ol className="m-0 list-decimal space-y-2 pl-5">
          <li>
            {t("tools:browser.extension.step1", { browser: BROWSER_NAMES[chosen ?? "chrome"] ?? "Google Chrome" })}{" "}
            <button type="button" className={button} data-copy="page" onClick={() => void copy(page)}>
              {page}
            </button>
          </li>
          <li>{t("tools:browser.extension.step2")}</li>
          <li>
            {t("tools:browser.extension.step3")}
            <div className="mt-1 flex flex-wrap items-center gap-2">
              <button type="button" className={button} disabled={!facts.folder} data-copy="folder" onClick={() => void copy(facts.folder)}>
                {t("tools:browser.extension.copyFolder")}
              </button>
              <button type="button" className={button} disabled={!facts.folder} onClick={() => void call("reveal_path", { path: facts.folder }).catch(() => undefined)}>
                {t("tools:browser.extension.showFolder")}
              </button>
            </div>
            {facts.folder ? <code className="mt-1 block break-all text-[12px] text-zinc-500" data-folder="">{facts.folder}</code> : null}
          </li>
        </ol>
      </section>
      <div className="flex justify-end">
        <button type="button" className={facts.connected ? primary : button} data-action="finish" onClick={() => store.resolve(facts.connected)}>
          {facts.connected ? t("tools:browser.extension.done") : t("tools:browser.extension.notNow")}
        </button>
      </div>
    </>
  );
}

export function ExtensionSetupDialog({ store = extensionSetup(), call = defaultCall }: { store?: ExtensionSetupStore; call?: DialogCall }) {
  const request = useStore(store.store, (s) => s.request);
  if (!request) return null;
  // Closing answers with whether the extension is connected by now.
  const close = async () => {
    let connected = false;
    try {
      connected = factsOf(await call("browser_status", {})).connected;
    } catch {
      connected = false;
    }
    store.resolve(connected);
  };
  return (
    <CardDialog kind="extension-setup" title={t("tools:browser.extension.title")} onClose={() => void close()}>
      <ExtensionSetupBody key={request.id} store={store} reason={request.reason} call={call} />
    </CardDialog>
  );
}

function LocalNetworkBody({ prompt, host, call }: { prompt: LocalNetworkPrompt; host: string; call: DialogCall }) {
  const [allowed, setAllowed] = useState(false);
  useEffect(() => {
    let live = true;
    let settle: ReturnType<typeof setTimeout> | null = null;
    const poll = async () => {
      const got = await prompt.probe(host, null);
      if (!live || got.state !== "allowed") return;
      setAllowed(true);
      settle ??= setTimeout(() => prompt.resolve(true), SETTLE_MS);
    };
    void poll();
    const timer = setInterval(poll, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
      if (settle) clearTimeout(settle);
    };
  }, [prompt, host]);
  return (
    <>
      <p className="m-0 text-[13px]">{t("tools:browser.localNetwork.blocked", { host })}</p>
      <p className="m-0 text-[13px] text-zinc-600 dark:text-zinc-400">{t("tools:browser.localNetwork.explain")}</p>
      <div className="flex items-center gap-2 text-[13px]" data-status={allowed ? "allowed" : "waiting"}>
        {allowed ? <CheckCircle2 size={15} className="text-emerald-600" /> : <Loader2 size={15} className="animate-spin text-zinc-400" />}
        {allowed ? t("tools:browser.localNetwork.allowed") : t("tools:browser.localNetwork.waiting")}
      </div>
      <section className="rounded-xl border border-zinc-200 p-3 text-[13px] dark:border-zinc-700">
        <div className="font-semibold">{t("tools:browser.localNetwork.promptTitle")}</div>
        <p className="m-0">{t("tools:browser.localNetwork.promptHint")}</p>
      </section>
      <section className="space-y-2 rounded-xl border border-zinc-200 p-3 text-[13px] dark:border-zinc-700">
        <div className="font-semibold">{t("tools:browser.localNetwork.noPromptTitle")}</div>
        <ol className="m-0 list-decimal space-y-2 pl-5">
          <li>
            {t("tools:browser.localNetwork.step1")}{" "}
            <button type="button" className={button} onClick={() => void call("plugin:opener|open_url", { url: SETTINGS_URL }).catch(() => undefined)}>
              {t("tools:browser.localNetwork.openSettings")}
            </button>
          </li>
          <li>{t("tools:browser.localNetwork.step2")}</li>
          <li>{t("tools:browser.localNetwork.step3")}</li>
        </ol>
      </section>
      <div className="flex justify-end">
        <button type="button" className={allowed ? primary : button} data-action="finish" onClick={() => prompt.resolve(allowed)}>
          {allowed ? t("tools:browser.localNetwork.done") : t("tools:browser.localNetwork.later")}
        </button>
      </div>
    </>
  );
}

export function LocalNetworkDialog({ prompt = localNetworkPrompt(), call = defaultCall }: { prompt?: LocalNetworkPrompt; call?: DialogCall }) {
  const request = useStore(prompt.store, (s) => s.request);
  if (!request) return null;
  const close = async () => prompt.resolve((await prompt.probe(request.host, request.port)).state === "allowed");
  return (
    <CardDialog kind="local-network-setup" title={t("tools:browser.localNetwork.title")} onClose={() => void close()}>
      <LocalNetworkBody key={request.id} prompt={prompt} host={request.host} call={call} />
    </CardDialog>
  );
}
