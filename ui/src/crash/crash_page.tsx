// The crash page: shown in place of the page after a crash or a failed start, with the crash
// text and the ways on (feedback, back to the conversation, home, copy).
import { useState } from "react";
import { t } from "../i18n";
import { BOOT_FAILED, crashSceneText, type CrashScene } from "./crash_scene";

export interface CrashPageActions {
  signedIn: boolean;
  sendFeedback(scene: CrashScene): void;
  back(route: string): void;
  home(): void;
  copy(text: string): Promise<boolean>;
}

// From the second crash within the hour the page suggests leaving the conversation that crashed.
export const REPEATED_CRASH_HINT_AT = 2;

const button = "rounded-lg border border-zinc-200 px-3.5 py-2 text-[13px] font-medium hover:bg-zinc-100 disabled:opacity-50 dark:border-zinc-700 dark:hover:bg-zinc-800";
const primary = "rounded-lg bg-zinc-900 px-3.5 py-2 text-[13px] font-medium text-white hover:bg-zinc-700 disabled:opacity-50 dark:bg-zinc-100 dark:text-zinc-900 dark:hover:bg-zinc-300";

export function CrashPage({ scene, actions }: { scene: CrashScene; actions: CrashPageActions }) {
  const [copied, setCopied] = useState(false);
  const boot = scene.kind === BOOT_FAILED;
  const text = crashSceneText(scene);
  const route = scene.previous?.route;
  const conversation = route && route.startsWith("/chat/") ? route : null;
  return (
    <main data-page="crash-scene" className="flex min-h-0 flex-1 items-start justify-center overflow-y-auto bg-white px-6 py-12 text-zinc-900 dark:bg-zinc-950 dark:text-zinc-100">
      <div className="flex w-full max-w-[640px] flex-col gap-5">
        <div className="flex flex-col gap-2">
          <h1 className="m-0 text-[22px] font-semibold">{t(boot ? "system:crash.page.bootTitle" : "system:crash.page.title")}</h1>
          <p className="m-0 text-[14px] leading-6 text-zinc-600 dark:text-zinc-400">{t(boot ? "system:crash.page.bootBody" : "system:crash.page.body")}</p>
          {!boot && scene.recentCount >= REPEATED_CRASH_HINT_AT && (
            <p data-hint="repeated" className="m-0 rounded-lg bg-amber-50 px-3 py-2 text-[13px] leading-5 text-amber-800 dark:bg-amber-500/10 dark:text-amber-300">
              {t("system:crash.page.repeated", { count: scene.recentCount })}
            </p>
          )}
        </div>
        <div className="flex flex-wrap gap-2">
          <button type="button" data-action="feedback" className={primary} disabled={!actions.signedIn || scene.reported} onClick={() => actions.sendFeedback(scene)}>
            {scene.reported ? t("system:crash.page.reported") : t("system:crash.page.sendFeedback")}
          </button>
          {conversation && !boot && (
            <button type="button" data-action="back" className={button} onClick={() => actions.back(conversation)}>
              {t("system:crash.page.back")}
            </button>
          )}
          <button type="button" data-action="home" className={button} onClick={actions.home}>
            {t("system:crash.page.home")}
          </button>
          <button type="button" data-action="copy" className={button} onClick={() => void actions.copy(text).then((ok) => setCopied(ok))}>
            {copied ? t("system:crash.page.copied") : t("system:crash.page.copy")}
          </button>
        </div>
        {!actions.signedIn && <p data-note="signed-out" className="m-0 text-[12.5px] text-zinc-500">{t("system:crash.page.signedOut")}</p>}
        <details open className="rounded-xl border border-zinc-200 dark:border-zinc-800">
          <summary className="cursor-pointer select-none px-4 py-2.5 text-[13px] font-medium">{t("system:crash.page.details")}</summary>
          <pre data-crash-text="" className="m-0 max-h-[50vh] overflow-auto whitespace-pre-wrap break-words border-t border-zinc-200 px-4 py-3 font-mono text-[12px] leading-5 text-zinc-700 dark:border-zinc-800 dark:text-zinc-300">
            {text}
          </pre>
        </details>
      </div>
    </main>
  );
}
