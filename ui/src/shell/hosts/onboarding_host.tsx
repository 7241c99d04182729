// The onboarding host of a signed-in user: settles the theme onboarding, shows the Codex
// suggestion once, and on the desktop asks for the notification permission once.
import * as Dialog from "@radix-ui/react-dialog";
import { Check } from "lucide-react";
import { useEffect, useState } from "react";
import { auth } from "../../auth";
import { t } from "../../i18n";
import { capabilities } from "../../platform/capabilities";
import { permission, request } from "../../platform/notifications";
import { settings } from "../../stores/settings";
import { useStore } from "../../stores/store";
import { codexSuggestion, DEFAULT_VISUAL_THEME, scheduleNotificationRequest, settleThemeOnboarding } from "./onboarding";

// Once per page life.
let suggestionChecked = false;
let permissionAsked = false;

export function OnboardingHost() {
  const signedIn = useStore(auth().store, (s) => s.status === "authenticated");
  const onboarding = useStore(settings().store, (s) => s.themeOnboarding);
  const [suggestFrom, setSuggestFrom] = useState<string | null>(null);
  useEffect(() => {
    if (!signedIn) return;
    const s = settings();
    settleThemeOnboarding(s);
    if (s.store.get().themeOnboarding !== "done") return;
    if (!suggestionChecked) {
      suggestionChecked = true;
      setSuggestFrom(codexSuggestion(s));
    }
    if (permissionAsked || capabilities().family !== "desktop") return;
    permissionAsked = true;
    return scheduleNotificationRequest({ permission, request, visible: () => document.visibilityState === "visible" });
  }, [signedIn, onboarding]);
  if (!suggestFrom) return null;
  const decide = (switched: boolean) => {
    settings().finishCodexNudge(switched);
    setSuggestFrom(null);
  };
  return <CodexSuggestion current={suggestFrom} onDecide={decide} />;
}

const themeLabel = (theme: string) => t(`shell:themeNudge.themes.${theme}`, { defaultValue: theme });

function Preview({ theme, recommended }: { theme: string; recommended?: boolean }) {
  return (
    <div className={`flex-1 rounded-xl border p-2.5 ${recommended ? "border-indigo-400 dark:border-indigo-500" : "border-zinc-200 dark:border-zinc-700"}`} data-preview={theme}>
      <div className="flex h-16 gap-1.5 rounded-lg bg-zinc-100 p-1.5 dark:bg-zinc-800" aria-hidden>
        {theme !== DEFAULT_VISUAL_THEME && <div className="w-1/4 rounded bg-zinc-300 dark:bg-zinc-600" />}
        <div className="flex flex-1 flex-col items-center gap-1 rounded bg-white p-1 dark:bg-zinc-900">
          <div className="h-1.5 w-3/4 rounded bg-zinc-300 dark:bg-zinc-600" />
          <div className="h-1.5 w-3/4 rounded bg-zinc-200 dark:bg-zinc-700" />
          <div className="h-1.5 w-1/2 rounded bg-zinc-200 dark:bg-zinc-700" />
        </div>
      </div>
      <p className="m-0 mt-2 flex items-center gap-1.5 text-[13px] font-medium">
        {themeLabel(theme)}
        {recommended && <span className="rounded-full bg-indigo-500/15 px-1.5 text-[11px] text-indigo-700 dark:text-indigo-300">{t("shell:themeNudge.recommended")}</span>}
      </p>
    </div>
  );
}

function CodexSuggestion({ current, onDecide }: { current: string; onDecide: (switched: boolean) => void }) {
  const label = themeLabel(current);
  return (
    <Dialog.Root open onOpenChange={(open) => open || onDecide(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[90] bg-black/40" />
        <Dialog.Content className="fixed left-1/2 top-1/2 z-[91] w-[min(520px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 rounded-2xl bg-white p-5 text-zinc-900 shadow-2xl outline-none dark:bg-zinc-900 dark:text-zinc-100"
          data-dialog="codex-nudge" onPointerDownOutside={(e) => e.preventDefault()} onInteractOutside={(e) => e.preventDefault()}
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            (e.currentTarget as HTMLElement | null)?.querySelector<HTMLElement>("[data-action=switch]")?.focus();
          }}>
          <Dialog.Title className="m-0 text-base font-semibold">{t("shell:themeNudge.title")}</Dialog.Title>
          <Dialog.Description className="m-0 mt-1.5 text-[13px] leading-5 text-zinc-600 dark:text-zinc-400">{t("shell:themeNudge.lead", { current: label })}</Dialog.Description>
          <div className="mt-4 flex gap-3">
            <Preview theme={current} />
            <Preview theme={DEFAULT_VISUAL_THEME} recommended />
          </div>
          <ul className="m-0 mt-4 list-none space-y-1.5 p-0 text-[13px]">
            {(["point1", "point2", "point3"] as const).map((k) => (
              <li key={k} className="flex gap-2"><Check size={15} className="mt-0.5 shrink-0 text-emerald-600" aria-hidden />{t(`shell:themeNudge.${k}`)}</li>
            ))}
          </ul>
          <p className="m-0 mt-3 text-[12px] text-zinc-500">{t("shell:themeNudge.footnote")}</p>
          <div className="mt-4 flex justify-end gap-2">
            <button type="button" className="rounded-lg border border-zinc-300 px-3 py-1.5 text-[13px] font-medium hover:bg-zinc-500/10 dark:border-zinc-600" data-action="keep" onClick={() => onDecide(false)}>
              {t("shell:themeNudge.keep", { current: label })}
            </button>
            <button type="button" className="rounded-lg bg-indigo-600 px-3 py-1.5 text-[13px] font-medium text-white hover:bg-indigo-500" data-action="switch" onClick={() => onDecide(true)}>
              {t("shell:themeNudge.switch")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
