// Network: the proxy in effect with its source, the manual override (checked here and again by
// the native side before it is kept) and the proxies found in the environment. Addresses come
// back from the native status with any user name and password removed; the field starts empty
// so a stored password is never shown again.
import { useEffect, useState, type FormEvent } from "react";
import { PROXY_PROBLEM_KEYS, proxyProblem, saveProxyOverride, type ProxyDeps } from "../../../auth/net_proxy";
import { t } from "../../../i18n";
import { platform } from "../../../platform/adapter";
import { fieldClass, Button, Group, Notice, Row, SectionFrame } from "../controls";

export interface NetworkStatus {
  source: "override" | "env" | "system" | "none";
  effective: string | null;
  overrideUrl: string | null;
  envUrl: string | null;
  systemUrl: string | null;
}

const text = (v: unknown) => (typeof v === "string" && v ? v : null);

export function asNetworkStatus(answer: unknown): NetworkStatus {
  const a = (answer ?? {}) as Record<string, unknown>;
  const source = a.source === "override" || a.source === "env" || a.source === "system" ? a.source : "none";
  return { source, effective: text(a.effective), overrideUrl: text(a.overrideUrl), envUrl: text(a.envUrl), systemUrl: text(a.systemUrl) };
}

type Native = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

function defaultNative(): Native | null {
  const p = platform();
  return p.kind === "native" ? (command, args) => p.native(command, args) : null;
}

export function NetworkSection({ native = defaultNative(), deps }: { native?: Native | null; deps?: ProxyDeps }) {
  const [status, setStatus] = useState<NetworkStatus | null>(null);
  const [value, setValue] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const refresh = async () => {
    if (!native) return setStatus(asNetworkStatus(null));
    try {
      setStatus(asNetworkStatus(await native("net_proxy_status", {})));
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    }
  };
  useEffect(() => {
    void refresh();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const save = async (address: string) => {
    setSaved(null);
    const problem = proxyProblem(address);
    if (problem) return setError(t(PROXY_PROBLEM_KEYS[problem]));
    setError(null);
    setBusy(true);
    try {
      await saveProxyOverride(address, deps);
      setValue("");
      setSaved(address.trim() ? t("settings:network.saved") : t("settings:network.cleared"));
      await refresh();
    } catch (err) {
      setError((err instanceof Error ? err.message : String(err)).replace(/^[A-Z_]+: /, ""));
    } finally {
      setBusy(false);
    }
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    void save(value);
  };

  const sourceText = status && status.source !== "none" ? t(`settings:network.source.${status.source}`) : null;
  return (
    <SectionFrame id="network" title={t("settings:sections.network.label")} description={t("settings:sections.network.description")}>
      <Group>
        <Row label={t("settings:network.inEffect")} testid="in-effect">
          <span data-testid="proxy-effective" className="max-w-[360px] truncate text-right font-mono text-[13px]">
            {status?.effective ? status.effective : t("settings:network.direct")}
          </span>
          {sourceText && <span data-testid="proxy-source" className="rounded-full bg-zinc-100 px-2 py-0.5 text-[11.5px] text-zinc-600 dark:bg-zinc-800 dark:text-zinc-300">{sourceText}</span>}
        </Row>
        <Row label={t("settings:network.manual")} hint={t("settings:network.manualHint")} testid="manual" stacked>
          <form className="flex w-full flex-wrap items-center gap-2" onSubmit={submit} noValidate>
            <input
              data-testid="proxy-input" type="text" value={value} placeholder="http://127.0.0.1:7890" autoComplete="off" spellCheck={false}
              className={`${fieldClass} min-w-0 flex-1 font-mono`} onChange={(e) => setValue(e.target.value)}
            />
            <Button type="submit" kind="primary" testid="proxy-save" disabled={busy}>{t("settings:network.save")}</Button>
            {status?.overrideUrl && (
              <Button testid="proxy-clear" disabled={busy} onClick={() => void save("")}>{t("settings:network.clear")}</Button>
            )}
          </form>
          {error && <Notice tone="error" testid="proxy-error">{error}</Notice>}
          {saved && <Notice tone="ok" testid="proxy-saved">{saved}</Notice>}
        </Row>
        {(status?.envUrl || status?.systemUrl) && (
          <Row label={t("settings:network.detected")} testid="detected" stacked>
            <div className="flex flex-col gap-1 text-[13px]">
              {status.envUrl && <span data-testid="proxy-env">{t("settings:network.envProxy")}: <span className="font-mono">{status.envUrl}</span></span>}
              {status.systemUrl && <span data-testid="proxy-system">{t("settings:network.systemProxy")}: <span className="font-mono">{status.systemUrl}</span></span>}
            </div>
          </Row>
        )}
      </Group>
    </SectionFrame>
  );
}
