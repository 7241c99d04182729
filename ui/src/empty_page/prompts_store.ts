// The quick prompts in use: the cached server list in the interface language, else the built-in
// catalogue; replaced when the backend's list arrives. Draws happen per conversation.
import { useEffect, useMemo, useState } from "react";
import { currentLanguage } from "../i18n";
import { uiStorage } from "../platform/ui_storage";
import { createStore, useStore } from "../stores/store";
import { applyServerPrompts, builtinPrompts, cachedPrompts, drawPrompts, eligible, knownVersion, type PromptEntry } from "./quick_prompts";

interface PromptsState {
  entries: PromptEntry[] | null;
  appVersion: string;
}

export const promptsStore = createStore<PromptsState>({ entries: null, appVersion: "" });

let fallback: { language: string; entries: PromptEntry[] } | null = null;

// Until the backend answers: the cache written in this language, else the catalogue.
function startingEntries(): PromptEntry[] {
  const language = currentLanguage();
  if (!fallback || fallback.language !== language) {
    fallback = { language, entries: cachedPrompts(uiStorage(), language) ?? builtinPrompts(language) };
  }
  return fallback.entries;
}

export function setPromptsAppVersion(version: string): void {
  promptsStore.set({ appVersion: knownVersion(version) });
}

// The backend's list (`vekAgentPrompts`); a failed fetch changes nothing.
export async function refreshQuickPrompts(fetchList: () => Promise<unknown>): Promise<void> {
  let raw: unknown;
  try {
    raw = await fetchList();
  } catch {
    return;
  }
  promptsStore.set({ entries: applyServerPrompts(uiStorage(), currentLanguage(), Array.isArray(raw) ? raw : []) });
}

export interface DrawnPrompts {
  prompts: PromptEntry[];
  shuffle(): void;
  canShuffle: boolean;
}

export function useQuickPrompts(count: number, conversationId: string, family: "desktop" | "mobile"): DrawnPrompts {
  const stored = useStore(promptsStore, (s) => s.entries);
  const entries = stored ?? startingEntries();
  const version = useStore(promptsStore, (s) => s.appVersion);
  const pool = useMemo(() => entries.filter((e) => e.weight > 0 && eligible(e, family, version)), [entries, family, version]);
  const [round, setRound] = useState(0);
  const [prompts, setPrompts] = useState<PromptEntry[]>([]);
  useEffect(() => {
    setPrompts(drawPrompts(pool, count));
  }, [pool, count, conversationId, round]);
  return { prompts, shuffle: () => setRound((r) => r + 1), canShuffle: pool.length > count };
}
