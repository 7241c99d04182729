// The approval page of QR sign-in (/qr-auth): a signed-in user sees which device asks to sign
// in with the code and authorizes or rejects it. Signed out, the code is kept for after
// sign-in. Without a code the user types or pastes one.
import { useEffect, useState, type FormEvent } from "react";
import { backend } from "../api/backend";
import { api } from "../api/client";
import { ApiError } from "../api/errors";
import { auth } from "../auth";
import { isValidQrCode, keepPendingQrCode, normaliseQrCode, QR_CODE_LENGTH, readPastedCode } from "../auth/qr_signin";
import { t } from "../i18n";
import { navigate } from "../router/router";
import { useStore } from "../stores/store";

export interface QrRequest {
  code?: string;
  device_name?: string;
  platform?: string;
  ip?: string;
  region?: string;
  created_at?: number | string;
  app_version?: string;
  status?: string;
}

const PLATFORM_WORDS: Record<string, string> = {
  macos: "macos", mac: "macos", darwin: "macos", windows: "windows", linux: "linux", cli: "linux", web: "web", android: "android", ios: "ios", iphone: "ios",
};
const HANDLED = new Set(["approved", "rejected", "expired", "done"]);

export function platformLabel(platform: string | undefined): string {
  return t(`auth:qrAuth.platform.${PLATFORM_WORDS[(platform ?? "").toLowerCase()] ?? "other"}`);
}

export function requestFailureText(err: unknown): string {
  if (err instanceof ApiError) return err.message || t("auth:qrAuth.requestFailed");
  return t("auth:qrAuth.networkError");
}

function requestedAt(value: number | string | undefined): string {
  if (value === undefined || value === "") return "";
  const n = typeof value === "number" ? value : Number(value);
  const date = Number.isFinite(n) ? new Date(n < 1e12 ? n * 1000 : n) : new Date(String(value));
  return Number.isNaN(date.getTime()) ? String(value) : date.toLocaleString();
}

function CodeEntry() {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const read = readPastedCode(text);
    if (read.kind === "code") navigate("/qr-auth", { search: { c: read.code } });
    else if (read.kind === "share") navigate(`/share/${encodeURIComponent(read.id)}`);
    else setError(read.kind === "short" ? t("auth:qrAuth.enterCode") : t("auth:qrAuth.notOurs"));
  };
  return (
    <form className="qr-auth-entry" onSubmit={submit} noValidate>
      <h2>{t("auth:qrAuth.scanTitle")}</h2>
      <input id="qr-auth-code-input" value={text} autoComplete="off" spellCheck={false}
        placeholder={"·".repeat(QR_CODE_LENGTH)} onChange={(e) => setText(e.target.value)} />
      {error && <p role="alert" id="qr-auth-entry-error">{error}</p>}
      <button type="submit" id="qr-auth-continue">{t("auth:qrAuth.continue")}</button>
    </form>
  );
}

type View =
  | { kind: "loading" }
  | { kind: "request"; request: QrRequest }
  | { kind: "handled" }
  | { kind: "approved" }
  | { kind: "rejected" }
  | { kind: "failed"; message: string };

function Approval({ code }: { code: string }) {
  const [view, setView] = useState<View>({ kind: "loading" });
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    setView({ kind: "loading" });
    backend(api())
      .qrAuthScan(code)
      .then(
        (answer) => {
          if (!live) return;
          const request = (answer ?? {}) as QrRequest;
          setView(request.status && HANDLED.has(request.status) ? { kind: "handled" } : { kind: "request", request });
        },
        (err) => live && setView({ kind: "failed", message: requestFailureText(err) }),
      );
    return () => {
      live = false;
    };
  }, [code]);

  const decide = async (approve: boolean) => {
    setBusy(true);
    try {
      if (approve) await backend(api()).qrAuthApprove(code);
      else await backend(api()).qrAuthReject(code);
      setView({ kind: approve ? "approved" : "rejected" });
    } catch (err) {
      setView({ kind: "failed", message: requestFailureText(err) });
    } finally {
      setBusy(false);
    }
  };

  if (view.kind === "loading") return <p className="qr-auth-loading" role="status">…</p>;
  if (view.kind === "handled") return <p id="qr-auth-handled">{t("auth:qrAuth.handled")}</p>;
  if (view.kind === "approved") return <p id="qr-auth-done" role="status">{t("auth:qrAuth.approved")}</p>;
  if (view.kind === "rejected") return <p id="qr-auth-done" role="status">{t("auth:qrAuth.rejected")}</p>;
  if (view.kind === "failed") return <p role="alert" id="qr-auth-error">{view.message}</p>;
  const r = view.request;
  const rows: Array<[string, string, string]> = [
    ["code", t("auth:qrAuth.code"), code],
    ["ip", t("auth:qrAuth.ip"), r.ip ?? ""],
    ["region", t("auth:qrAuth.region"), r.region ?? ""],
    ["requested", t("auth:qrAuth.requested"), requestedAt(r.created_at)],
    ["version", t("auth:qrAuth.appVersion"), r.app_version ? t("auth:qrAuth.version", { version: r.app_version }) : ""],
  ];
  return (
    <section className="qr-auth-request" data-qr-request="shown">
      <h2 id="qr-auth-device">{r.device_name?.trim() || t("auth:qrAuth.unnamed")}</h2>
      <p id="qr-auth-platform">{platformLabel(r.platform)}</p>
      <dl>
        {rows.map(([id, label, value]) => (
          <div key={id} data-row={id}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <p className="qr-auth-warning" role="note">{t("auth:qrAuth.warning")}</p>
      <button type="button" id="qr-auth-approve" disabled={busy} onClick={() => void decide(true)}>{t("auth:qrAuth.authorize")}</button>
      <button type="button" id="qr-auth-reject" disabled={busy} onClick={() => void decide(false)}>{t("auth:qrAuth.reject")}</button>
    </section>
  );
}

export function QrAuthPage({ search }: { search: Record<string, string> }) {
  const status = useStore(auth().store, (s) => s.status);
  const raw = search.c ? normaliseQrCode(search.c) : "";
  const code = isValidQrCode(raw) ? raw : null;

  useEffect(() => {
    if (status === "anonymous" && code) keepPendingQrCode(code);
  }, [status, code]);

  let body;
  if (status === "booting") body = <p role="status">{t("auth:qrAuth.restoring")}</p>;
  else if (status === "anonymous") {
    body = (
      <>
        <p id="qr-auth-sign-in-first">{t("auth:qrAuth.signInFirst")}</p>
        <button type="button" id="qr-auth-sign-in" onClick={() => navigate("/login")}>{t("auth:qrAuth.signIn")}</button>
      </>
    );
  } else if (!code) body = <CodeEntry />;
  else body = <Approval code={code} />;
  return (
    <main className="qr-auth-page" data-page="qrAuth">
      {body}
    </main>
  );
}
