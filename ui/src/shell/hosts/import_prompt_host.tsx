// The import prompt: on the desktop, for a signed-in user past the onboarding who has no
// conversations and has not turned it off, 1.2 s after start it asks the native side which other
// agent clients are installed with sessions, and offers to bring them over.
import * as Dialog from "@radix-ui/react-dialog";
import { History } from "lucide-react";
import { useEffect, useState } from "react";
import { originName } from "../../agent/import/types";
import { conversationService } from "../../agent/repo/shared";
import { auth } from "../../auth";
import { t } from "../../i18n";
import { platform } from "../../platform/adapter";
import { capabilities } from "../../platform/capabilities";
import { navigate } from "../../router/router";
import { settings } from "../../stores/settings";
import { useStore } from "../../stores/store";

export const IMPORT_PROMPT_DELAY_MS = 1200;

export interface ImportCandidate {
  kind: string;
  name: string;
  sessions: number;
}

// The clients of the native probe that are installed and hold sessions; anything unreadable is left out.
export function importCandidates(probe: unknown): ImportCandidate[] {
  if (!Array.isArray(probe)) return [];
  const out: ImportCandidate[] = [];
  for (const entry of probe) {
    if (!entry || typeof entry !== "object") continue;
    const { kind, installed, sessions } = entry as Record<string, unknown>;
    if (typeof kind !== "string" || installed !== true || typeof sessions !== "number" || !Number.isFinite(sessions) || sessions <= 0) continue;
    out.push({ kind, name: originName(kind), sessions: Math.floor(sessions) });
  }
  return out;
}

export interface PromptConditions {
  desktop: boolean;
  signedIn: boolean;
  onboardingDone: boolean;
  dismissed: boolean;
  conversations: number;
}

export function offersImport(c: PromptConditions): boolean {
  return c.desktop && c.signedIn && c.onboardingDone && !c.dismissed && c.conversations === 0;
}

export interface ImportPromptDeps {
  conditions(): Promise<PromptConditions>;
  probe(): Promise<unknown>;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

// Resolves the candidates to offer (none when the conditions fail or the probe fails); the
// returned function cancels a check that has not run yet.
export function checkImport(deps: ImportPromptDeps, found: (candidates: ImportCandidate[]) => void): () => void {
  let live = true;
  const timer = deps.setTimer(() => {
    void (async () => {
      try {
        if (!offersImport(await deps.conditions())) return;
        const candidates = importCandidates(await deps.probe());
        if (live && candidates.length) found(candidates);
      } catch {
        /* no importer on this host, or it failed: nothing to offer */
      }
    })();
  }, IMPORT_PROMPT_DELAY_MS);
  return () => {
    live = false;
    deps.clearTimer(timer);
  };
}

const appDeps: ImportPromptDeps = {
  conditions: async () => {
    const service = conversationService();
    await service.init();
    const s = settings().store.get();
    return {
      desktop: platform().kind === "native" && capabilities().family !== "mobile",
      signedIn: auth().store.get().status === "authenticated",
      onboardingDone: s.themeOnboarding === "done",
      dismissed: s.migrationPromptDismissed,
      conversations: service.snapshot().length,
    };
  },
  probe: () => platform().native("migrate_probe"),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

// Once per page life.
let checked = false;

export function ImportPromptView({ candidates, onClose, onNever, onChoose }: { candidates: ImportCandidate[]; onClose: () => void; onNever: () => void; onChoose: () => void }) {
  const button = "rounded-md border border-zinc-300 bg-transparent px-3 py-1.5 text-[13px] text-inherit hover:bg-zinc-500/10 dark:border-zinc-600";
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/35" />
        <Dialog.Content data-dialog="import-prompt"
          className="fixed top-1/2 left-1/2 z-50 w-[min(440px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 rounded-xl bg-white p-5 text-zinc-900 shadow-2xl dark:bg-zinc-900 dark:text-zinc-100">
          <Dialog.Title className="m-0 mb-3 flex items-center gap-2 text-base font-semibold">
            <History size={18} aria-hidden className="text-indigo-500" />
            {t("migration:prompt.title")}
          </Dialog.Title>
          <Dialog.Description asChild>
            <ul className="m-0 mb-4 flex list-none flex-col gap-1.5 p-0">
              {candidates.map((c) => (
                <li key={c.kind} className="flex items-center justify-between rounded-lg border border-zinc-200 px-3 py-2 text-[13px] dark:border-zinc-700" data-client={c.kind}>
                  <span className="font-medium">{c.name}</span>
                  <span className="text-zinc-500">{t("migration:prompt.sessions", { count: c.sessions })}</span>
                </li>
              ))}
            </ul>
          </Dialog.Description>
          <div className="flex flex-wrap items-center justify-end gap-2">
            <button type="button" className={button + " mr-auto border-transparent text-zinc-500"} data-action="never" onClick={onNever}>{t("migration:prompt.never")}</button>
            <button type="button" className={button} data-action="later" onClick={onClose}>{t("migration:prompt.later")}</button>
            <button type="button" className="rounded-md border-0 bg-indigo-600 px-3 py-1.5 text-[13px] font-medium text-white hover:bg-indigo-500" data-action="choose" autoFocus onClick={onChoose}>
              {t("migration:prompt.choose")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function ImportPromptHost({ deps = appDeps }: { deps?: ImportPromptDeps }) {
  const signedIn = useStore(auth().store, (s) => s.status === "authenticated");
  const onboarding = useStore(settings().store, (s) => s.themeOnboarding);
  const [candidates, setCandidates] = useState<ImportCandidate[] | null>(null);
  useEffect(() => {
    if (checked || !signedIn || onboarding !== "done") return;
    const once: ImportPromptDeps = { ...deps, conditions: () => ((checked = true), deps.conditions()) };
    return checkImport(once, setCandidates);
  }, [signedIn, onboarding, deps]);
  if (!candidates) return null;
  const close = () => setCandidates(null);
  return (
    <ImportPromptView candidates={candidates} onClose={close}
      onNever={() => (settings().dismissMigrationPrompt(), close())}
      onChoose={() => (close(), navigate("/settings", { search: { tab: "import" } }))} />
  );
}
