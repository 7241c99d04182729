// The share-feedback poller of a signed-in user: asks for the share summary 8 s after sign-in,
// then every 4 minutes, and on focus or visibility when the last poll is over a minute old;
// never while the page is hidden or a poll runs; a failure stops the polling. Each feedback
// item is a toast for 9 s with "View" opening the share centre.
import { useEffect } from "react";
import { backend } from "../../api/backend";
import { auth } from "../../auth";
import { t } from "../../i18n";
import { navigate } from "../../router/router";
import { collectFeedback, type FeedbackToast } from "../../stores/share_feedback";
import { useStore } from "../../stores/store";
import { toaster } from "../../util/toasts";
import { watchWindowFocus } from "./model_sync_host";

export const FIRST_POLL_MS = 8_000;
export const POLL_EVERY_MS = 4 * 60_000;
export const FOCUS_MIN_AGE_MS = 60_000;
export const FEEDBACK_TOAST_MS = 9_000;

export interface PollerDeps {
  collect(): Promise<FeedbackToast[]>;
  show(toast: FeedbackToast): void;
  hidden(): boolean;
  onFocus(listener: () => void): () => void;
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export function startSharePoller(deps: PollerDeps): () => void {
  let running = false;
  let stopped = false;
  let last = -Infinity;
  const timers: unknown[] = [];
  const poll = () => {
    if (stopped || running || deps.hidden()) return;
    running = true;
    last = deps.now();
    deps.collect().then(
      (toasts) => {
        running = false;
        if (!stopped) toasts.forEach((toast) => deps.show(toast));
      },
      () => {
        running = false;
        stop();
      },
    );
  };
  const every = () => {
    poll();
    if (!stopped) timers.push(deps.setTimer(every, POLL_EVERY_MS));
  };
  timers.push(deps.setTimer(every, FIRST_POLL_MS));
  const unfocus = deps.onFocus(() => {
    if (deps.now() - last > FOCUS_MIN_AGE_MS) poll();
  });
  function stop() {
    stopped = true;
    timers.forEach((h) => deps.clearTimer(h));
    unfocus();
  }
  return stop;
}

export function showFeedbackToast(toast: FeedbackToast): void {
  toaster.push(toast.tone, toast.title, {
    description: toast.description,
    duration: FEEDBACK_TOAST_MS,
    actions: [{ label: t("share:view"), onClick: () => navigate("/settings", { search: { tab: "share" } }) }],
  });
}

export function ShareFeedbackHost() {
  const uid = useStore(auth().store, (s) => (s.status === "authenticated" && s.user?.id !== undefined && s.user.id !== null ? String(s.user.id) : null));
  useEffect(() => {
    if (!uid) return;
    return startSharePoller({
      collect: () => collectFeedback(uid, { summary: (since) => backend().shareSummary(since, true) }),
      show: showFeedbackToast,
      hidden: () => document.visibilityState === "hidden",
      onFocus: (listener) => watchWindowFocus(listener),
      now: Date.now,
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    });
  }, [uid]);
  return null;
}
