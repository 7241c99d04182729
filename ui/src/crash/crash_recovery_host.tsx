// The crash-recovery host: on a start in the desktop host it decides the crash scene, shows
// the crash page or the notice, and holds the feedback dialog and the "My feedback" panel.
import { useEffect } from "react";
import { backend } from "../api/backend";
import { auth } from "../auth";
import { recentErrors } from "../boot/error_ring";
import { crashScene } from "../frame/hosts";
import { t } from "../i18n";
import { appVersion, platform } from "../platform/adapter";
import { callDirect } from "../platform/native_call";
import { uiStorage } from "../platform/ui_storage";
import { navigate } from "../router/router";
import { createStore, useStore } from "../stores/store";
import { tryWriteClipboardText } from "../util/clipboard";
import { toaster } from "../util/toasts";
import { CrashPage, type CrashPageActions } from "./crash_page";
import { clearCrashScene, currentCrashScene, decideCrashScene, subscribeCrashScene, takeCrashNotice, type CrashScene } from "./crash_scene";
import type { FeedbackDeps } from "./feedback_dialog";
import { openFeedback } from "./feedback_open";
import type { FeedbackApi } from "./my_feedback";
import { signedInPart } from "../screens/signed_in";

const shown = createStore<{ scene: CrashScene | null }>({ scene: null });
subscribeCrashScene((scene) => shown.set({ scene }));

function leaveCrashPage(path: string): void {
  clearCrashScene();
  crashScene.set({ active: false });
  navigate(path);
}

function useCrashActions(): CrashPageActions {
  const signedIn = useStore(auth().store, (s) => s.status === "authenticated");
  return {
    signedIn,
    sendFeedback: (scene) => openFeedback({ crash: scene }),
    back: (route) => leaveCrashPage(route),
    home: () => leaveCrashPage("/"),
    copy: (text) => tryWriteClipboardText(text),
  };
}

function CurrentCrashPage() {
  const scene = useStore(shown, (s) => s.scene);
  const actions = useCrashActions();
  return scene ? <CrashPage scene={scene} actions={actions} /> : null;
}

function noticeToast(notice: "killed" | "reclaimed"): void {
  toaster.push("warn", t(`system:crash.notice.${notice}`), { description: t("system:crash.notice.interrupted") });
}

let decided = false;

export async function recoverFromCrash(): Promise<void> {
  if (decided || platform().kind !== "native") return;
  decided = true;
  const decision = await decideCrashScene({
    take: () => callDirect("crash_scene_take"),
    storage: uiStorage(),
    webStorage: window.localStorage,
    now: () => Date.now(),
    pageStartedAt: performance.timeOrigin,
  });
  // One line in the log of the web view (its console goes to the application's output).
  if (decision.show !== "none") {
    const scene = decision.scene;
    console.info(`[crash-scene] ${decision.show}${scene ? ` ${scene.kind} ${scene.detail ?? ""} recent=${scene.recentCount}` : ""}`);
  }
  if (decision.show === "page" && currentCrashScene()) {
    shown.set({ scene: currentCrashScene() });
    crashScene.set({ active: true, Page: CurrentCrashPage });
  } else if (decision.show === "home") {
    navigate("/");
  }
  const notice = takeCrashNotice();
  if (notice) noticeToast(notice);
}

export function feedbackDeps(): FeedbackDeps {
  return {
    submit: (body) => backend().submitFeedback(body),
    storage: uiStorage(),
    sources: {
      appVersion,
      platform: () => (platform().kind === "native" ? platform().native("diag_platform") : Promise.resolve({})),
      lastRecentError: () => recentErrors().at(-1) ?? null,
    },
  };
}

export function feedbackApi(): FeedbackApi {
  const b = backend();
  return {
    list: (page, size) => b.feedbackList(page, size) as Promise<{ list?: []; total?: number }>,
    detail: (id) => b.feedbackDetail(id) as Promise<never>,
    unread: () => b.feedbackUnread(),
    reply: (id, content) => b.feedbackReply(id, content),
    dropContext: (id) => b.feedbackDropContext(id),
  };
}

// The feedback dialogs come with the signed-in screens; until then nothing can open them.
export function CrashRecoveryHost() {
  useEffect(() => {
    void recoverFromCrash();
  }, []);
  const FeedbackHosts = useStore(signedInPart, (s) => s.module?.FeedbackHosts);
  return FeedbackHosts ? <FeedbackHosts /> : null;
}
