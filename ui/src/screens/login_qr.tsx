// The QR sign-in card: runs the desktop side of QR sign-in while shown, draws the session's
// address as a QR image with its short code, and overlays what the phone did.
import { useEffect, useState } from "react";
import QRCode from "qrcode";
import { api } from "../api/client";
import { currentApiEnv } from "../api/envs";
import { auth } from "../auth";
import { startQrSignIn, type QrRequester, type QrSession } from "../auth/qr_signin";
import { t } from "../i18n";
import { appVersion } from "../platform/adapter";
import { capabilities } from "../platform/capabilities";

const QR_IMAGE = { margin: 4, width: 432, errorCorrectionLevel: "M" as const, color: { dark: "#000000", light: "#ffffff" } };
export const QR_DISPLAY_PX = 216;
const DEVICE_WORDS = new Set(["macos", "windows", "linux", "web"]);

export function requesterDeviceName(os: string): string {
  return t(`auth:qr.device.${DEVICE_WORDS.has(os) ? os : "other"}`);
}

export async function qrRequester(): Promise<QrRequester> {
  const version = await appVersion().catch(() => "");
  const os = capabilities().os;
  return { platform: os, device_name: requesterDeviceName(os), app_version: /^\d/.test(version) ? version : "0.0.0" };
}

export async function qrImage(url: string): Promise<string> {
  const svg = await QRCode.toString(url, { ...QR_IMAGE, type: "svg" });
  return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
}

export type QrView =
  | { kind: "starting" }
  | { kind: "shown"; session: QrSession; overlay: "none" | "scanned" | "approved" }
  | { kind: "rejected" }
  | { kind: "expired" }
  | { kind: "fatal"; message: string };

function QrImage({ session }: { session: QrSession }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setSrc(null);
    qrImage(session.url).then((s) => live && setSrc(s), () => undefined);
    return () => {
      live = false;
    };
  }, [session.url]);
  if (!src) return <p className="login-qr-generating">{t("auth:qr.generating")}</p>;
  return <img id="login-qr-image" src={src} width={QR_DISPLAY_PX} height={QR_DISPLAY_PX} alt={session.url} />;
}

function Outcome({ title, hint, action, onAction }: { title: string; hint?: string; action: string; onAction: () => void }) {
  return (
    <div className="login-qr-outcome" role="status">
      <strong>{title}</strong>
      {hint && <p>{hint}</p>}
      <button type="button" id="login-qr-restart" onClick={onAction}>{action}</button>
    </div>
  );
}

export function QrCard() {
  const [view, setView] = useState<QrView>({ kind: "starting" });
  const [run, setRun] = useState(0);

  useEffect(() => {
    const abort = new AbortController();
    setView({ kind: "starting" });
    void (async () => {
      const requester = await qrRequester();
      if (abort.signal.aborted) return;
      await startQrSignIn({
        client: api(),
        signIn: (token) => auth().loginWithToken(token),
        site: currentApiEnv().site,
        requester,
        signal: abort.signal,
        onEvent: (e) => {
          if (e.type === "created") setView({ kind: "shown", session: e.session, overlay: "none" });
          else if (e.type === "status" && e.status === "scanned") setView((v) => (v.kind === "shown" ? { ...v, overlay: "scanned" } : v));
          else if (e.type === "approved") setView((v) => (v.kind === "shown" ? { ...v, overlay: "approved" } : v));
          else if (e.type === "rejected") setView({ kind: "rejected" });
          else if (e.type === "expired") setView({ kind: "expired" });
          else if (e.type === "fatal") setView({ kind: "fatal", message: e.error.message || t("auth:qr.fatalFallback") });
        },
      });
    })();
    return () => abort.abort();
  }, [run]);

  const restart = () => setRun((n) => n + 1);
  return (
    <section className="login-qr" data-mode="qr" data-qr-view={view.kind}>
      <h2>{t("auth:qr.title")}</h2>
      <p>{t("auth:qr.subtitle")}</p>
      {view.kind === "starting" && <p className="login-qr-generating">{t("auth:qr.generating")}</p>}
      {view.kind === "shown" && (
        <div className="login-qr-frame" data-overlay={view.overlay}>
          <QrImage session={view.session} />
          <p className="login-qr-code">
            {t("auth:qr.codeLabel")} <code id="login-qr-code">{view.session.displayCode}</code>
          </p>
          {view.overlay === "scanned" && (
            <div className="login-qr-overlay" role="status">
              <strong>{t("auth:qr.scanned")}</strong>
              <p>{t("auth:qr.confirmOnPhone")}</p>
            </div>
          )}
          {view.overlay === "approved" && (
            <div className="login-qr-overlay" role="status">
              <span className="spinner" aria-hidden="true" />
              <strong>{t("auth:qr.approved")}</strong>
              <p>{t("auth:qr.signingIn")}</p>
            </div>
          )}
        </div>
      )}
      {view.kind === "rejected" && <Outcome title={t("auth:qr.rejected")} hint={t("auth:qr.rejectedHint")} action={t("auth:qr.tryAgain")} onAction={restart} />}
      {view.kind === "expired" && <Outcome title={t("auth:qr.expired")} action={t("auth:qr.refresh")} onAction={restart} />}
      {view.kind === "fatal" && <Outcome title={t("auth:qr.fatal")} hint={view.message} action={t("auth:qr.retry")} onAction={restart} />}
      <p className="login-qr-footer">{t("auth:qr.footer")}</p>
    </section>
  );
}
