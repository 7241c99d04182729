// Browser sign-in on the sign-in card: the entry that opens the site's authorization page, and
// the card shown while that sign-in is under way (waiting, exchanging the token, failed).
import { useEffect, useState } from "react";
import { currentApiEnv } from "../api/envs";
import { authorizationUrl, browserSignIn, resetBrowserSignIn, startBrowserSignIn, type BrowserPhase } from "../auth/browser_signin";
import { t } from "../i18n";
import { useStore } from "../stores/store";
import { copyText, openInBrowser } from "./login_links";

// The exchange normally takes a few seconds; past this the card says it is slow.
export const SLOW_EXCHANGE_MS = 10_000;

export function startBrowserAuthorization(): void {
  const url = authorizationUrl(currentApiEnv().site);
  startBrowserSignIn(() => {
    openInBrowser(url).catch((err) => console.warn("[login] browser did not open", err));
  });
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

export function BrowserEntry() {
  return (
    <section className="login-browser-entry" data-mode="browser">
      <h2>{t("auth:login.browserTitle")}</h2>
      <p>{t("auth:login.browserSubtitle")}</p>
      <button type="button" id="login-browser-start" onClick={startBrowserAuthorization}>
        {t("auth:login.browserTitle")}
      </button>
      <p className="login-hint">{t("auth:login.browserHint")}</p>
    </section>
  );
}

// True once the exchange has run ten whole seconds.
function useSlow(phase: BrowserPhase): boolean {
  const since = phase.kind === "exchanging" ? phase.since : null;
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    setSlow(false);
    if (since === null) return;
    const left = since + SLOW_EXCHANGE_MS - Date.now();
    if (left <= 0) {
      setSlow(true);
      return;
    }
    const timer = setTimeout(() => setSlow(true), left);
    return () => clearTimeout(timer);
  }, [since]);
  return slow;
}

function Step({ state, text }: { state: "done" | "active" | "pending"; text: string }) {
  return (
    <li className={`login-step login-step-${state}`} data-state={state}>
      {text}
    </li>
  );
}

function Waiting() {
  const url = authorizationUrl(currentApiEnv().site);
  return (
    <>
      <h2>{t("auth:browserCard.waitingTitle")}</h2>
      <p>{t("auth:browserCard.opened", { host: hostOf(url) })}</p>
      <p className="login-waiting" role="status">{t("auth:browserCard.waiting")}</p>
      <p className="login-hint">{t("auth:browserCard.returnHint")}</p>
      <p className="login-hint">{t("auth:browserCard.notOpened")}</p>
      <button type="button" id="login-browser-reopen" onClick={startBrowserAuthorization}>{t("auth:browserCard.reopen")}</button>
      <button type="button" id="login-browser-copy" onClick={() => void copyText(url).catch(() => undefined)}>
        {t("auth:browserCard.copyLink")}
      </button>
    </>
  );
}

function Exchanging({ step, slow }: { step: "session" | "profile"; slow: boolean }) {
  return (
    <>
      <ol className="login-steps">
        <Step state="done" text={t("auth:browserCard.stepReceived")} />
        <Step state={step === "session" ? "active" : "done"} text={t("auth:browserCard.stepSession")} />
        <Step state={step === "profile" ? "active" : "pending"} text={t("auth:browserCard.stepProfile")} />
      </ol>
      <p className="login-hint">{t("auth:browserCard.usually")}</p>
      {slow && <p className="login-slow" id="login-browser-slow">{t("auth:browserCard.slow")}</p>}
    </>
  );
}

export function BrowserCard({ onPassword }: { onPassword: () => void }) {
  const phase = useStore(browserSignIn, (s) => s.phase);
  const slow = useSlow(phase);
  if (phase.kind === "idle") return null;
  return (
    <section className="login-card login-browser-card" data-browser-phase={phase.kind}>
      {phase.kind === "waiting" && <Waiting />}
      {phase.kind === "exchanging" && <Exchanging step={phase.step} slow={slow} />}
      {phase.kind === "failed" && (
        <>
          <h2>{t("auth:browserCard.failedTitle")}</h2>
          <p role="alert" id="login-browser-error">{phase.message}</p>
          <button type="button" id="login-browser-again" onClick={startBrowserAuthorization}>{t("auth:browserCard.again")}</button>
        </>
      )}
      <button
        type="button"
        id="login-browser-password"
        onClick={() => {
          resetBrowserSignIn();
          onPassword();
        }}
      >
        {t("auth:browserCard.withPassword")}
      </button>
    </section>
  );
}
