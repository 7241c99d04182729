// The "gateways" section of Settings: the gateways with their key status, models, prices and
// probe progress; adding one (with the connection steps as they run), editing, refreshing,
// probing, replacing the key and removing. A typed key lives only in the form field until it
// is handed to the native key store; it is never kept in state after that.
import { Fragment, useEffect, useRef, useState, type FormEvent } from "react";
import { gatewayStore, modelPricing, priceLabel, type GatewayModel, type GatewayView, type Progress } from "../../agent/gateways";
import type { PriceRecord } from "../../agent/gateways/billing_expr";
import { t } from "../../i18n";
import { useStore } from "../../stores/store";

export function errorText(err: unknown): string {
  const text = err instanceof Error ? err.message : String(err);
  return text.replace(/^[A-Z_]+: /, "");
}

export function PriceTag({ entry, ratio, fallback }: { entry: Record<string, unknown> | undefined; ratio?: number; fallback?: string }) {
  const label = priceLabel(entry ?? null, { upstreamRatio: ratio });
  if (!label) return fallback ? <span className="price-unknown">{fallback}</span> : null;
  return (
    <span className="price-label" title={label.tooltip.join("\n")} data-testid="price-label">
      {label.tiered && <span className="tiered">{t("settings:price.tieredMark")}</span>}
      {label.text}
    </span>
  );
}

function Steps({ progress }: { progress: Progress }) {
  return (
    <ol className="gw-steps" data-testid="gw-steps">
      {progress.steps.map((s) => (
        <li key={s.id} className={s.status} data-step={s.id} data-status={s.status}>
          <span>{t(`settings:gateways.steps.${s.id}`)}</span>
          <span className="gw-step-status">{s.error || (s.status === "done" && s.info) || t(`settings:gateways.stepStatus.${s.status}`)}</span>
        </li>
      ))}
    </ol>
  );
}

type ProxyMode = "inherit" | "direct" | "custom";

function ProxyFields({ mode, url, passwordKept, onMode, onUrl }: { mode: ProxyMode; url: string; passwordKept?: boolean; onMode: (m: ProxyMode) => void; onUrl: (u: string) => void }) {
  return (
    <div className="gw-row">
      <label className="gw-field">
        {t("settings:gateways.proxy")}
        <select value={mode} data-testid="gw-proxy" onChange={(e) => onMode(e.currentTarget.value as ProxyMode)}>
          <option value="inherit">{t("settings:gateways.proxyInherit")}</option>
          <option value="direct">{t("settings:gateways.proxyDirect")}</option>
          <option value="custom">{t("settings:gateways.proxyCustom")}</option>
        </select>
      </label>
      {mode === "custom" ? (
        <label className="gw-field">
          {t("settings:gateways.proxyUrl")}
          <input value={url} placeholder="socks5h://127.0.0.1:1080" spellCheck={false} data-testid="gw-proxy-url" onChange={(e) => onUrl(e.currentTarget.value)} />
          {passwordKept && <span className="gw-hint" data-testid="gw-proxy-password-kept">{t("settings:gateways.proxyPasswordKept")}</span>}
        </label>
      ) : <span />}
    </div>
  );
}

function AddDialog({ onClose }: { onClose: () => void }) {
  const store = gatewayStore();
  const state = useStore(store.store, (s) => s);
  const pending = store.pendingCreation();
  const [name, setName] = useState("");
  const [baseUrl, setBaseUrl] = useState("");
  const keyRef = useRef<HTMLInputElement>(null);
  const [mode, setMode] = useState<ProxyMode>("inherit");
  const [proxyUrl, setProxyUrl] = useState("");
  const [multiplier, setMultiplier] = useState("1");
  const [probe, setProbe] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  void state;
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    // The key is read from the field at the moment it is handed over, and the field is cleared.
    const key = keyRef.current?.value ?? "";
    try {
      await store.createGateway({
        name: name.trim() || undefined,
        baseUrl,
        key,
        proxy: mode === "custom" ? { mode, url: proxyUrl } : { mode },
        priceMultiplier: Number(multiplier),
        probe: probe ? "recommended" : "none",
      });
      if (keyRef.current) keyRef.current.value = "";
      onClose();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="dialog-backdrop">
      <form className="dialog gw-dialog" onSubmit={submit} data-testid="gw-add" autoComplete="off">
        <h3>{t("settings:gateways.add")}</h3>
        <label className="gw-field">
          {t("settings:gateways.baseUrl")}
          <input value={baseUrl} required autoFocus spellCheck={false} placeholder={t("settings:gateways.baseUrlPlaceholder")} data-testid="gw-base-url" onChange={(e) => setBaseUrl(e.currentTarget.value)} />
        </label>
        <label className="gw-field">
          {t("settings:gateways.key")}
          <input ref={keyRef} type="password" autoComplete="off" spellCheck={false} placeholder={t("settings:gateways.keyPlaceholder")} data-testid="gw-key" />
        </label>
        <label className="gw-field">
          {t("settings:gateways.name")}
          <input value={name} placeholder={t("settings:gateways.namePlaceholder")} data-testid="gw-name" onChange={(e) => setName(e.currentTarget.value)} />
        </label>
        <ProxyFields mode={mode} url={proxyUrl} onMode={setMode} onUrl={setProxyUrl} />
        <div className="gw-row">
          <label className="gw-field">
            {t("settings:gateways.multiplier")}
            <input value={multiplier} inputMode="decimal" data-testid="gw-multiplier" onChange={(e) => setMultiplier(e.currentTarget.value)} />
          </label>
          <label className="gw-check">
            <input type="checkbox" checked={probe} onChange={(e) => setProbe(e.currentTarget.checked)} />
            {t("settings:gateways.probeRecommended")}
          </label>
        </div>
        {busy && pending && <Steps progress={pending[1]} />}
        {error && <p className="field-error" role="alert">{error}</p>}
        <div className="dialog-actions">
          <button type="button" onClick={onClose} disabled={busy}>{t("settings:gateways.cancel")}</button>
          <button type="submit" className="primary" disabled={busy || !baseUrl.trim()} data-testid="gw-connect">{t("settings:gateways.connect")}</button>
        </div>
      </form>
    </div>
  );
}

function EditDialog({ gateway, onClose }: { gateway: GatewayView; onClose: () => void }) {
  const store = gatewayStore();
  const progress = useStore(store.store, (s) => s.progress[gateway.id]);
  const [name, setName] = useState(gateway.name);
  const [mode, setMode] = useState<ProxyMode>(gateway.proxy.mode);
  const [proxyUrl, setProxyUrl] = useState(gateway.proxy.mode === "custom" ? gateway.proxy.url : "");
  const [multiplier, setMultiplier] = useState(String(gateway.priceMultiplier));
  const keptPassword = store.hasProxyPassword(gateway.id);
  const keyRef = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const key = keyRef.current?.value ?? "";
      if (key.trim()) {
        await store.setGatewayKey(gateway.id, key);
        if (keyRef.current) keyRef.current.value = "";
      }
      await store.updateGateway(gateway.id, { name, proxy: mode === "custom" ? { mode, url: proxyUrl } : { mode }, priceMultiplier: Number(multiplier) });
      onClose();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="dialog-backdrop">
      <form className="dialog gw-dialog" onSubmit={save} data-testid="gw-edit" autoComplete="off">
        <h3>{gateway.name}</h3>
        <label className="gw-field">
          {t("settings:gateways.name")}
          <input value={name} onChange={(e) => setName(e.currentTarget.value)} />
        </label>
        <ProxyFields mode={mode} url={proxyUrl} passwordKept={keptPassword && gateway.proxy.mode === "custom" && proxyUrl === gateway.proxy.url} onMode={setMode} onUrl={setProxyUrl} />
        <div className="gw-row">
          <label className="gw-field">
            {t("settings:gateways.multiplier")}
            <input value={multiplier} inputMode="decimal" onChange={(e) => setMultiplier(e.currentTarget.value)} />
          </label>
          <label className="gw-field">
            {t("settings:gateways.newKey")}
            <input ref={keyRef} type="password" autoComplete="off" placeholder={gateway.key.hint ?? t("settings:gateways.keyPlaceholder")} />
          </label>
        </div>
        {busy && progress && <Steps progress={progress} />}
        {error && <p className="field-error" role="alert">{error}</p>}
        <div className="dialog-actions">
          <button type="button" onClick={onClose} disabled={busy}>{t("settings:gateways.cancel")}</button>
          <button type="submit" className="primary" disabled={busy}>{t("settings:gateways.save")}</button>
        </div>
      </form>
    </div>
  );
}

function ConfirmRemove({ gateway, onClose }: { gateway: GatewayView; onClose: (err?: unknown) => void }) {
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    setBusy(true);
    try {
      await gatewayStore().removeGateway(gateway.id);
      onClose();
    } catch (err) {
      onClose(err);
    }
  };
  return (
    <div className="dialog-backdrop">
      <div className="dialog gw-dialog" role="alertdialog" data-testid="gw-remove">
        <h3>{t("settings:gateways.removeTitle", { name: gateway.name })}</h3>
        <p className="settings-muted">{t("settings:gateways.removeBody")}</p>
        <div className="dialog-actions">
          <button type="button" onClick={() => onClose()}>{t("settings:gateways.cancel")}</button>
          <button type="button" className="danger" disabled={busy} onClick={remove}>{t("settings:gateways.remove")}</button>
        </div>
      </div>
    </div>
  );
}

function noteText(note: string): string {
  if (!note.startsWith("@")) return note;
  const [code, arg] = note.slice(1).split(":");
  return t(`settings:gateways.notes.${code}`, { group: arg, defaultValue: note });
}

type Billing = "token" | "call";

// Text of an amount for a form field ("" when absent).
function amountText(v: number | undefined): string {
  return v === undefined ? "" : String(v);
}

// A blank field is absent; anything else must read as a number (the store checks the range).
function amountOf(text: string): number | undefined {
  const trimmed = text.trim();
  return trimmed === "" ? undefined : Number(trimmed);
}

// Setting a model's price by hand (per million tokens or per call), or going back to the
// price the gateway publishes.
function PriceEditor({ gateway, model, onClose }: { gateway: GatewayView; model: GatewayModel; onClose: () => void }) {
  const start: PriceRecord | undefined = model.manualPrice ?? model.price;
  const startToken = start?.billing === "token" || start?.billing === "expr" ? start : undefined;
  const [billing, setBilling] = useState<Billing>(start?.billing === "call" ? "call" : "token");
  const [input, setInput] = useState(amountText(startToken?.input));
  const [output, setOutput] = useState(amountText(startToken?.output));
  const [cached, setCached] = useState(amountText(startToken?.cached));
  const [cacheWrite, setCacheWrite] = useState(amountText(start?.billing === "token" ? start.cacheWrite : undefined));
  const [perCall, setPerCall] = useState(amountText(start?.billing === "call" ? start.perCall : undefined));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const change = async (manualPrice: PriceRecord | null) => {
    setBusy(true);
    setError(null);
    try {
      await gatewayStore().updateGateway(gateway.id, { models: { [model.id]: { manualPrice } } });
      onClose();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  const save = (e: FormEvent) => {
    e.preventDefault();
    const record = billing === "call"
      ? { billing, perCall: amountOf(perCall) }
      : { billing, input: amountOf(input), output: amountOf(output), cached: amountOf(cached), cacheWrite: amountOf(cacheWrite) };
    void change(record as PriceRecord);
  };
  const field = (label: string, value: string, set: (v: string) => void, testid: string, optional = false) => (
    <label className="gw-field">
      {label}
      <input value={value} inputMode="decimal" spellCheck={false} placeholder={optional ? t("settings:gateways.priceOptional") : undefined} data-testid={testid} onChange={(e) => set(e.currentTarget.value)} />
    </label>
  );
  return (
    <li className="gw-price-editor" data-testid="gw-price-editor">
      <form onSubmit={save} autoComplete="off">
        <div className="gw-price-editor-head">
          <strong>{t("settings:gateways.priceEditTitle", { model: model.id })}</strong>
          <span className="gw-hint">{t("settings:gateways.priceHint")}</span>
        </div>
        <div className="gw-price-grid">
          <label className="gw-field">
            {t("settings:gateways.priceBilling")}
            <select value={billing} data-testid="gw-price-billing" onChange={(e) => setBilling(e.currentTarget.value as Billing)}>
              <option value="token">{t("settings:gateways.priceBillingToken")}</option>
              <option value="call">{t("settings:gateways.priceBillingCall")}</option>
            </select>
          </label>
          {billing === "call" ? (
            field(t("settings:gateways.pricePerCall"), perCall, setPerCall, "gw-price-call")
          ) : (
            <>
              {field(t("settings:gateways.priceInput"), input, setInput, "gw-price-input")}
              {field(t("settings:gateways.priceOutput"), output, setOutput, "gw-price-output")}
              {field(t("settings:gateways.priceCached"), cached, setCached, "gw-price-cached", true)}
              {field(t("settings:gateways.priceCacheWrite"), cacheWrite, setCacheWrite, "gw-price-cache-write", true)}
            </>
          )}
        </div>
        {error && <p className="field-error" role="alert">{error}</p>}
        <div className="dialog-actions">
          {model.manualPrice && (
            <button type="button" className="gw-price-clear" disabled={busy} data-testid="gw-price-clear" onClick={() => void change(null)}>{t("settings:gateways.priceClear")}</button>
          )}
          <button type="button" onClick={onClose} disabled={busy}>{t("settings:gateways.cancel")}</button>
          <button type="submit" className="primary" disabled={busy} data-testid="gw-price-save">{t("settings:gateways.save")}</button>
        </div>
      </form>
    </li>
  );
}

const CAP_TEXT: Record<string, string> = { ok: "capOk", partial: "capPartial", failed: "capFailed", error: "capError" };

function GatewayCard({ g, onEdit, onRemove, onError }: { g: GatewayView; onEdit: () => void; onRemove: () => void; onError: (e: unknown) => void }) {
  const store = gatewayStore();
  const progress = useStore(store.store, (s) => s.progress[g.id]);
  const total = g.probe?.total ?? 0;
  const left = Object.keys(g.probe?.pending ?? {}).length;
  const done = total - left;
  const visible = g.models.filter((m) => !m.hidden).length;
  const [pricing, setPricing] = useState<string | null>(null);
  return (
    <li className={`gw-card${g.enabled ? "" : " off"}`} data-gateway-id={g.id}>
      <div className="gw-card-top">
        <div className="gw-card-title">
          <strong>{g.name}</strong>
          <span className="gw-url">{g.baseUrl}</span>
          <div className="gw-badges">
            <span className="gw-badge">{g.kind}{g.version ? ` ${g.version}` : ""}</span>
            <span className={`gw-badge ${g.key.present ? "ok" : "warn"}`} data-testid="gw-key-status">
              {g.key.present ? t("settings:gateways.keyPresent", { hint: g.key.hint ?? "" }).trim() : t("settings:gateways.keyMissing")}
            </span>
            <span className="gw-badge">{t("settings:gateways.models", { count: visible })}</span>
            {g.balance && <span className="gw-badge">{t("settings:gateways.balance", { usd: `$${g.balance.usd.toFixed(2)}` })}</span>}
            {g.proxy.mode !== "inherit" && <span className="gw-badge">{t(`settings:gateways.proxy${g.proxy.mode === "direct" ? "Direct" : "Custom"}`)}</span>}
          </div>
        </div>
        <div className="gw-actions">
          <label className="gw-switch">
            <input type="checkbox" checked={g.enabled} data-testid="gw-enabled" onChange={(e) => store.updateGateway(g.id, { enabled: e.currentTarget.checked }).catch(onError)} />
            {t("settings:gateways.enabled")}
          </label>
          <button type="button" onClick={() => store.refreshGateway(g.id, { models: true, prices: true }).catch(onError)} disabled={!!progress}>{t("settings:gateways.refresh")}</button>
          <button type="button" data-testid="gw-probe" onClick={() => store.refreshGateway(g.id, { caps: "recommended" }).catch(onError)} disabled={!!g.probe}>{t("settings:gateways.probe")}</button>
          <button type="button" data-testid="gw-edit-open" onClick={onEdit}>{t("settings:gateways.edit")}</button>
          <button type="button" className="danger" onClick={onRemove}>{t("settings:gateways.remove")}</button>
        </div>
      </div>
      {progress && <div className="gw-progress"><Steps progress={progress} /></div>}
      {g.probe && total > 0 && (
        <div className="gw-progress" data-testid="gw-probe-progress">
          <div className="gw-bar"><span style={{ width: `${Math.round((done / total) * 100)}%` }} /></div>
          <p>{t("settings:gateways.probing", { done, total })}</p>
        </div>
      )}
      {g.notes && g.notes.length > 0 && <ul className="gw-notes">{g.notes.map((n) => <li key={n}>{noteText(n)}</li>)}</ul>}
      {g.models.length > 0 && (
        <details className="gw-models">
          <summary>{t("settings:gateways.modelsTitle")} ({g.models.length})</summary>
          <ul className="gw-model-list">
            {g.models.map((m) => (
              <Fragment key={m.id}>
                <li className={`gw-model${m.hidden ? " hidden" : ""}`} data-model={m.id}>
                  <code title={m.id}>{m.id}</code>
                  <span className={`gw-cap ${m.cap?.status ?? ""}`}>{t(`settings:gateways.${m.cap ? CAP_TEXT[m.cap.status] : g.probe?.pending[m.id] ? "stepStatus.running" : "capNone"}`)}</span>
                  <span className="gw-model-price">
                    {m.manualPrice && <span className="gw-badge" data-testid="gw-price-manual">{t("settings:gateways.priceManual")}</span>}
                    <PriceTag entry={modelPricing(m, g.upstreamGroupRatio) as Record<string, unknown>} ratio={g.upstreamGroupRatio} fallback={t("settings:price.unknown")} />
                  </span>
                  <button type="button" className="gw-link" data-testid="gw-price-edit" aria-expanded={pricing === m.id} onClick={() => setPricing(pricing === m.id ? null : m.id)}>
                    {t("settings:gateways.priceEdit")}
                  </button>
                  <label className="gw-switch">
                    <input type="checkbox" checked={!!m.hidden} onChange={(e) => store.updateGateway(g.id, { models: { [m.id]: { hidden: e.currentTarget.checked } } }).catch(onError)} />
                    {t("settings:gateways.hidden")}
                  </label>
                </li>
                {pricing === m.id && <PriceEditor gateway={g} model={m} onClose={() => setPricing(null)} />}
              </Fragment>
            ))}
          </ul>
        </details>
      )}
    </li>
  );
}

type Dialog = { kind: "none" } | { kind: "add" } | { kind: "edit"; id: string } | { kind: "remove"; id: string };

export function GatewaysSection() {
  const store = gatewayStore();
  const { loaded, gateways } = useStore(store.store, (s) => s);
  const [dialog, setDialog] = useState<Dialog>({ kind: "none" });
  const [error, setError] = useState<string | null>(null);
  const onError = (err: unknown) => setError(errorText(err));
  useEffect(() => {
    store.load().catch(onError);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const find = (id: string) => gateways.find((g) => g.id === id);
  const editing = dialog.kind === "edit" ? find(dialog.id) : undefined;
  const removing = dialog.kind === "remove" ? find(dialog.id) : undefined;
  return (
    <section className="settings-section" data-section="gateways">
      <div className="settings-section-head">
        <div>
          <h3>{t("settings:gateways.title")}</h3>
          <p className="settings-muted">{t("settings:gateways.intro")}</p>
        </div>
        <button type="button" className="primary" data-testid="gw-add-open" onClick={() => setDialog({ kind: "add" })}>{t("settings:gateways.add")}</button>
      </div>
      {error && <p className="field-error" role="alert">{error}</p>}
      {loaded && gateways.length === 0 && <p className="gw-empty settings-muted" data-testid="gw-empty">{t("settings:gateways.empty")}</p>}
      <ul className="gw-list" data-testid="gw-list">
        {gateways.map((g) => (
          <GatewayCard key={g.id} g={g} onError={onError} onEdit={() => setDialog({ kind: "edit", id: g.id })} onRemove={() => setDialog({ kind: "remove", id: g.id })} />
        ))}
      </ul>
      {dialog.kind === "add" && <AddDialog onClose={() => setDialog({ kind: "none" })} />}
      {editing && <EditDialog gateway={editing} onClose={() => setDialog({ kind: "none" })} />}
      {removing && (
        <ConfirmRemove gateway={removing} onClose={(err) => {
          setDialog({ kind: "none" });
          if (err) onError(err);
        }} />
      )}
    </section>
  );
}
