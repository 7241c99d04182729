// Scenes of the screens the tray, card and About work changed, one per address
// (?scene=<name>[-zh]&theme=dark), for screenshots: About, the share link page, an opened
// shell card, a run that ended before this start, the crash page after two crashes, and the
// navigation rail with its history and sidebar controls.
import "./harness.css";
import { createRoot } from "react-dom/client";
import { CrashPage } from "../../src/crash/crash_page";
import { Rail } from "../../src/frame/rail";
import { ToolCard } from "../../src/conversation/tool_card";
import type { ToolCall } from "../../src/conversation/segments";
import { initI18n, LANGUAGE_KEY } from "../../src/i18n";
import { AboutSection } from "../../src/screens/settings/sections/about_section";
import SharePage from "../../src/screens/pages/share_page";
import { RunLog } from "../../src/shell/panes/run_log";
import { pinRun } from "../../src/shell/terminal_runs";
import { railBadges } from "../../src/stores/rail_badges";
import { TelemetryConsent } from "../../src/stores/telemetry_consent";
import { Updates } from "../../src/stores/updates";
import { NativeError } from "../../src/platform/bridge";

// A failure shows on the page, where the screenshot catches it.
const showError = (e: unknown) => {
  document.body.insertAdjacentHTML("beforeend", `<pre style="color:red;white-space:pre-wrap">${String(e instanceof Error ? e.stack : e)}</pre>`);
};
window.addEventListener("error", (e) => showError(e.error ?? e.message));
window.addEventListener("unhandledrejection", (e) => showError(e.reason));

const params = new URLSearchParams(location.search);
const [scene, lang] = (params.get("scene") ?? "about").split("-");
localStorage.setItem(LANGUAGE_KEY, lang === "zh" ? "zh-CN" : "en-US");
if (params.get("theme") === "dark") document.documentElement.classList.add("dark");

const shellRun = (meta: Record<string, unknown>): ToolCall => ({
  id: "c-shell", name: "run_shell", status: "done", args: { command: "npm test", intent: "Run the tests" },
  meta: {
    stdout: "\u001b[32m✓\u001b[0m 42 tests passed", stderr: "", exitCode: 0, durationMs: 3400, truncated: false, outputNote: null,
    outputPath: "/home/me/project/.vek-agent/output/run-7.txt", stdoutBytes: 24, stderrBytes: 0, timedOut: false, shell: "bash",
    cwd: "/home/me/project", risk: "write", sandboxed: true, backgroundRunId: null, pty: true, terminalId: "shell-7f3a", phase: "done",
    cancelled: false, exitNote: null, exitSummary: null, localNetwork: false, localNetworkNote: null, ...meta,
  },
});

function Open({ children }: { children: React.ReactNode }) {
  return <div className="w-full max-w-[760px] p-6" ref={(el) => el?.querySelector<HTMLElement>("[aria-expanded=false]")?.click()}>{children}</div>;
}

function Scene() {
  switch (scene) {
    case "rail":
      return <div className="flex h-[640px]" style={{ width: 56 }}><Rail path="/chat" onSelect={() => {}} onNewChat={() => {}} /></div>;
    case "share":
      return <SharePage match={{ id: "share", params: { id: "abc123" }, search: {} } as never} />;
    case "card":
      return (
        <div className="flex w-full flex-col">
          <Open><ToolCard call={shellRun({})} name="run_shell" live={false} /></Open>
          <Open><ToolCard call={shellRun({ sandboxed: false, risk: "escalated", outputPath: null })} name="run_shell" live={false} /></Open>
        </div>
      );
    case "gone": {
      pinRun("shell-7f3a", "\u001b[32m✓\u001b[0m 42 tests passed");
      const source = { output: async () => { throw new NativeError("NOT_FOUND: no task shell-7f3a"); } };
      return <div className="h-[420px] w-[520px] border border-zinc-200 dark:border-zinc-800"><RunLog runId="shell-7f3a" source={source} /></div>;
    }
    case "crash":
      return <CrashPage scene={{ atMs: Date.now() - 30000, kind: "render_exited", detail: "reason=Crashed", recentCount: 2 }}
        actions={{ signedIn: true, sendFeedback: () => {}, back: () => {}, home: () => {}, copy: async () => true }} />;
    default: {
      railBadges.set({ feedbackUnread: true });
      const updater = new Updates(() => ({ check: async () => ({ version: "1.6.0" }), install: async () => null, relaunch: async () => null }));
      void updater.check();
      return <div className="w-full max-w-[760px] p-6"><AboutSection version={async () => "1.5.1"} updater={updater} consent={new TelemetryConsent()} /></div>;
    }
  }
}

void initI18n().then(() => createRoot(document.getElementById("root")!).render(<Scene />));
