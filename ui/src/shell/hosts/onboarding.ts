// First-run prompts of a signed-in user: the new user's theme default, the one suggestion of
// the Codex visual theme, and the one request for the desktop notification permission.
import type { SettingsStore } from "../../stores/settings";

export const DEFAULT_VISUAL_THEME = "codex";
export const NOTIFICATION_REQUEST_DELAY_MS = 4000;

type OnboardingSettings = Pick<SettingsStore, "store" | "applyNewUserThemeDefault" | "completeThemeOnboarding" | "markCodexNudgeShown" | "finishCodexNudge">;

// A new user gets the dark theme with the default visual theme; a user from before the theme
// choice existed is simply done.
export function settleThemeOnboarding(s: OnboardingSettings): void {
  const state = s.store.get().themeOnboarding;
  if (state === "new") s.applyNewUserThemeDefault(DEFAULT_VISUAL_THEME);
  else if (state === "legacy") s.completeThemeOnboarding();
}

// The visual theme to suggest leaving, or null: only once onboarding is done and the
// suggestion is pending; a user already on Codex has it finished without a word.
export function codexSuggestion(s: OnboardingSettings): string | null {
  const { themeOnboarding, codexNudge, visualTheme } = s.store.get();
  if (themeOnboarding !== "done" || codexNudge !== "pending") return null;
  if (visualTheme === DEFAULT_VISUAL_THEME) {
    s.finishCodexNudge(false);
    return null;
  }
  s.markCodexNudgeShown();
  return visualTheme;
}

export interface PermissionDeps {
  permission(): Promise<string>;
  request(): Promise<unknown>;
  visible(): boolean;
  delayMs?: number;
}

// Asks for the notification permission once, after a pause, while the window is visible and
// nothing was decided yet. Returns the cancel.
export function scheduleNotificationRequest(deps: PermissionDeps): () => void {
  const timer = setTimeout(() => {
    if (!deps.visible()) return;
    deps.permission().then(
      (state) => (state === "prompt" ? deps.request() : undefined),
      () => undefined,
    ).catch(() => undefined);
  }, deps.delayMs ?? NOTIFICATION_REQUEST_DELAY_MS);
  return () => clearTimeout(timer);
}
