// Scenes of the crash page, the feedback dialog and My feedback, one per address
// (?scene=page|boot|dialog|panel&theme=dark), for screenshots.
import "./harness.css";
import { createRoot } from "react-dom/client";
import { CrashPage } from "../../src/crash/crash_page";
import type { CrashScene } from "../../src/crash/crash_scene";
import { FeedbackDialog } from "../../src/crash/feedback_dialog";
import { MyFeedbackPanel, type FeedbackApi } from "../../src/crash/my_feedback";
import { initI18n } from "../../src/i18n";

const params = new URLSearchParams(location.search);
if (params.get("theme") === "dark") document.documentElement.classList.add("dark");
const now = Date.now();

const scene: CrashScene = {
  atMs: now - 40000,
  kind: "render_exited",
  detail: "reason=Crashed",
  beatAgoMs: 2300,
  recentCount: 3,
  previous: {
    at: now - 42000, startedAt: now - 47 * 60000, appVersion: "1.5.1", device: "linux", route: "/chat/c-42", visible: true,
    busy: ["turn-7f3a"], domNodes: 5120, memory: { usedMB: 184, limitMB: 4096 },
    env: { theme: "system", layout: "workbench", dark: params.get("theme") === "dark", glass: false, viewport: "1280x860@1", online: true },
    errors: [{ at: "14:02:11", source: "UI", message: "[message-list] TypeError: Cannot read properties of undefined (reading 'parts')" }],
    lastInputAt: now - 46000,
    trail: [
      { at: now - 90000, event: "route /chat/c-42" }, { at: now - 70000, event: "tap button·send" },
      { at: now - 69000, event: "turn.start turn-7f3a" }, { at: now - 45000, event: "error UI" },
    ],
  },
};

const messages = [
  { key: "u1", role: "user" as const, text: "Deploy the preview build. Use Authorization: Bearer sk-live-0123456789abcdefgh for the registry." },
  { key: "a1", role: "assistant" as const, text: "The build was pushed.", model: "gpt-5.2", toolCalls: [{ name: "run_shell", summary: "npm run build" }, { name: "run_shell", summary: "docker push" }] },
];

const items = [
  { id: "2", kind: "bug", content: "The agent kept running the same failing command after I stopped it.", status: "handling", created_at: "2026-06-01 14:05:10", app_version: "1.5.1", message_count: 6, reply_count: 2, unread_count: 1, rating: "down" },
  { id: "1", kind: "feature", content: "A dark tray icon for light panels", status: "resolved", created_at: "2026-05-28 09:12:44", app_version: "1.5.0", reply_count: 1 },
  { id: "0", kind: "bug", content: "", tags: "slow,format", status: "pending", created_at: "2026-05-20 18:40:00", app_version: "1.4.9" },
];
const api: FeedbackApi = {
  list: async () => ({ list: items, total: items.length }),
  detail: async (id) => ({ ...items.find((i) => i.id === id)!, context: "## 我\nhi", replies: [{ role: "admin", author: "Ana", content: "Thanks, we can reproduce it." }] }),
  unread: async () => ({ count: 1 }),
  reply: async () => null,
  dropContext: async () => null,
};

const deps = {
  submit: async () => null,
  storage: { getItem: () => null, setItem: () => {}, removeItem: () => {} },
  sources: { appVersion: async () => "1.5.1", platform: async () => ({ target: "linux", os_version: "Debian GNU/Linux 12" }), lastRecentError: () => ({ at: "14:02:11", source: "UI", message: "TypeError: Cannot read properties of undefined" }) },
};

const actions = { signedIn: params.get("signedOut") === null, sendFeedback: () => {}, back: () => {}, home: () => {}, copy: async () => true };

function Scene() {
  switch (params.get("scene")) {
    case "boot":
      return <CrashPage scene={{ atMs: now - 60000, kind: "boot_failed", recentCount: 1, bootErrors: ["load failed: vek://localhost/assets/index-3f2a.js", "SyntaxError: Unexpected token '<' (index-3f2a.js:1)"] }} actions={{ ...actions, signedIn: false }} />;
    case "dialog":
      return <FeedbackDialog prefill={{ messages, crash: scene, rating: "down" }} deps={deps} onClose={() => {}} />;
    case "panel":
      return <MyFeedbackPanel api={api} onClose={() => {}} />;
    default:
      return <CrashPage scene={scene} actions={actions} />;
  }
}

void initI18n().then(() => createRoot(document.getElementById("root")!).render(<Scene />));
