// The sign-in card's network form: the current proxy status, the manual override with its
// checks, and the entry link that shows the override on the desktop sign-in page.
import { useEffect, useState, type FormEvent } from "react";
import {
  PROXY_PROBLEM_KEYS, PROXY_SOURCE_KEYS, proxyAddress, proxyProblem, proxyStatus, saveProxyOverride, shownProxy, type ProxyDeps, type ProxyStatus,
} from "../auth/net_proxy";
import { t } from "../i18n";
import { settings } from "../stores/settings";
import { useStore } from "../stores/store";

export function proxyStatusText(status: ProxyStatus | null): string {
  if (status?.effective && status.source !== "none") {
    return t("auth:proxy.current", { url: status.effective, source: t(PROXY_SOURCE_KEYS[status.source]) });
  }
  return t("auth:proxy.direct");
}

export function ProxyEntry({ onOpen }: { onOpen: () => void }) {
  const override = useStore(settings().store, (s) => s.proxyOverride);
  return (
    <button type="button" className="login-proxy-entry" id="login-proxy-entry" onClick={onOpen}>
      {override ? t("auth:proxy.entryWith", { address: proxyAddress(override) }) : t("auth:proxy.entry")}
    </button>
  );
}

export function ProxyForm({ onDone, notify, deps }: { onDone: () => void; notify: (text: string) => void; deps?: ProxyDeps }) {
  const stored = useStore(settings().store, (s) => s.proxyOverride);
  // The kept address without its password; saved unchanged, it keeps the password.
  const [value, setValue] = useState(shownProxy(stored));
  const [status, setStatus] = useState<ProxyStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    proxyStatus(deps).then((s) => live && setStatus(s), () => live && setStatus({ source: "none" }));
    return () => {
      live = false;
    };
  }, [deps]);

  const save = async (text: string) => {
    const problem = proxyProblem(text);
    if (problem) {
      setError(t(PROXY_PROBLEM_KEYS[problem]));
      return;
    }
    setError(null);
    setBusy(true);
    try {
      setStatus(await saveProxyOverride(text, deps));
      notify(text.trim() ? t("auth:proxy.saved") : t("auth:proxy.cleared"));
      onDone();
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : t("auth:proxy.saveFailed"));
    } finally {
      setBusy(false);
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    void save(value);
  };

  return (
    <form className="login-proxy" data-mode="proxy" onSubmit={submit} noValidate>
      <h2>{t("auth:proxy.title")}</h2>
      <p id="login-proxy-status">{proxyStatusText(status)}</p>
      <input id="login-proxy-url" type="text" value={value} placeholder={t("auth:proxy.placeholder")}
        onChange={(e) => setValue(e.target.value)} />
      {error && <p role="alert" id="login-proxy-error">{error}</p>}
      {stored && (
        <button type="button" id="login-proxy-clear" disabled={busy} onClick={() => void save("")}>{t("auth:proxy.clear")}</button>
      )}
      <button type="submit" id="login-proxy-save" disabled={busy}>{t("auth:proxy.save")}</button>
    </form>
  );
}
