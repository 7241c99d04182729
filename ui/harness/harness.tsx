// Scenes for screenshots: "#scene=composer|picker|attachments|empty|streaming&theme=light|dark".
import { createRoot } from "react-dom/client";
import { useEffect, useState } from "react";
import "./harness.css";
import { initI18n } from "../src/i18n";
import { Composer, type ComposerProps } from "../src/composer/composer";
import type { ComposerFiles } from "../src/composer/native_files";
import type { EffortChoice } from "../src/composer/model_picker/effort";
import type { PickerGroupData } from "../src/composer/model_picker/picker_lists";
import { EmptyPage } from "../src/empty_page/empty_page";
import { insertIntoComposer } from "../src/composer/insert_channel";
import { defaultSecurity, type WorkspaceSecurity } from "../src/agent/workspaces/types";

// A failure shows on the page, where the screenshot catches it.
const showError = (e: unknown) => {
  document.body.insertAdjacentHTML("beforeend", `<pre style="color:red;white-space:pre-wrap">${String(e instanceof Error ? e.stack : e)}</pre>`);
};
window.addEventListener("error", (e) => showError(e.error ?? e.message));
window.addEventListener("unhandledrejection", (e) => showError(e.reason));

const params = new URLSearchParams(location.hash.slice(1));
const scene = params.get("scene") ?? "composer";
if (params.get("theme") === "dark") document.documentElement.classList.add("dark");

const groups: PickerGroupData[] = [
  {
    code: "default",
    name: "GPTVEK Default",
    models: [
      { model: "gpt-5.2", groupCode: "default", groupName: "GPTVEK Default", description: "Flagship, reliable with tools" },
      { model: "claude-sonnet-4-5", groupCode: "default", groupName: "GPTVEK Default", description: "Strong at code and long tasks" },
      { model: "gemini-2.5-pro", groupCode: "default", groupName: "GPTVEK Default", description: "Long context, fast vision" },
      { model: "deepseek-v3.2", groupCode: "default", groupName: "GPTVEK Default", description: "Fast and cheap" },
      { model: "qwen-max", groupCode: "default", groupName: "GPTVEK Default", description: "Good at Chinese writing" },
      { model: "gpt-image-2", groupCode: "default", groupName: "GPTVEK Default", description: "Images from text", badge: "Image" },
      { model: "gpt-4o", groupCode: "default", groupName: "GPTVEK Default", description: "Older general model", deprecated: true },
    ],
  },
  { code: "claude-code-max", name: "Claude Max", models: [{ model: "claude-opus-4-5", groupCode: "claude-code-max", groupName: "Claude Max", description: "Most capable" }] },
  { code: "gw:local", name: "Local gateway", models: [{ model: "llama-3.3-70b", groupCode: "gw:local", groupName: "Local gateway", description: "On this machine" }] },
];

function gradientPng(hue: number): Promise<Uint8Array> {
  const canvas = document.createElement("canvas");
  canvas.width = 96;
  canvas.height = 96;
  const ctx = canvas.getContext("2d")!;
  const g = ctx.createLinearGradient(0, 0, 96, 96);
  g.addColorStop(0, `hsl(${hue} 80% 60%)`);
  g.addColorStop(1, `hsl(${hue + 60} 70% 40%)`);
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, 96, 96);
  return new Promise((resolve) => canvas.toBlob(async (b) => resolve(new Uint8Array(await b!.arrayBuffer())), "image/png"));
}

const files: ComposerFiles = {
  listDir: async () => [],
  fileIndex: async () => [],
  readBytes: async (path) => gradientPng(path.includes("chart") ? 200 : 20),
  pickPaths: null,
};

function Scene() {
  const [effort, setEffort] = useState<EffortChoice>("high");
  const [model, setModel] = useState("claude-sonnet-4-5");
  const [openSignal, setOpenSignal] = useState(0);
  const [security, setSecurity] = useState<WorkspaceSecurity>(defaultSecurity());
  const streaming = scene === "streaming";
  const props: ComposerProps = {
    draftKey: `harness-${scene}`,
    onSend: () => {},
    onCompact: () => {},
    onStop: () => {},
    streaming,
    files,
    contextUsage: { used: scene === "attachments" ? 168_000 : 41_200, limit: 200_000 },
    manualEntries: [{ id: "pdf-kit", title: "PDF kit", description: "Merge, split and fill PDF files", fromProject: true }],
    model: {
      groups,
      currentGroup: "default",
      currentModel: model,
      recent: ["claude-sonnet-4-5", "gpt-5.2", "deepseek-v3.2"],
      favorites: ["gpt-5.2"],
      suggested: ["gpt-5.2", "claude-sonnet-4-5"],
      onSelect: (m) => setModel(m),
      openSignal,
    },
    effort: { value: effort, onChange: setEffort },
    approval: { security: security, sandboxEnforced: false, onChange: async (next) => setSecurity(next) },
    agents: {
      agents: [
        { id: "general", name: "General Assistant", builtIn: true },
        { id: "coder", name: "Coder", builtIn: true },
      ],
      current: "general",
      onChoose: () => {},
      onManage: () => {},
    },
    autoSkills: [{ id: "web", title: "Web research" }, { id: "pdf", title: "PDF files" }],
    uploadDeps: {
      supported: true,
      // Uploads that stay in flight, to show their rows.
      call: () => new Promise(() => {}),
      encoder: async (b) => b,
    },
  };
  useEffect(() => {
    if (scene === "picker") setTimeout(() => setOpenSignal(1), 300);
    if (scene === "attachments") {
      insertIntoComposer("Compare @/home/ana/Pictures/revenue-chart.png with @/home/ana/Pictures/photo-booth.png and summarise @/home/ana/projects/q3/board-report.pdf ");
      setTimeout(() => {
        const ta = document.querySelector("textarea")!;
        const file = new File([new Uint8Array(300_000)], "meeting notes.pdf", { type: "application/pdf" });
        const ev = new Event("paste", { bubbles: true, cancelable: true });
        Object.defineProperty(ev, "clipboardData", { value: { files: [file], getData: () => "" } });
        ta.dispatchEvent(ev);
      }, 200);
    }
    if (scene === "streaming") insertIntoComposer("Also check the tests in src/composer once the build is green");
    if (scene === "menu") {
      const ta = document.querySelector("textarea")!;
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      setter.call(ta, "/");
      ta.dispatchEvent(new Event("input", { bubbles: true }));
    }
  }, []);
  if (scene === "empty") {
    return (
      <div className="flex min-h-screen flex-col bg-white dark:bg-[#111113]">
        <div className="flex-1 overflow-y-auto">
          <EmptyPage
            conversationId="new"
            onPrompt={(p) => insertIntoComposer(p)}
            chosenAgent="general"
            agents={[
              { id: "general", name: "General Assistant", description: "Everyday questions, files and the web" },
              { id: "coder", name: "Coder", description: "Reads, writes and tests code" },
              { id: "researcher", name: "Researcher", description: "Finds and cites sources" },
            ]}
          />
        </div>
        <div className="px-6 pb-6">
          <Composer {...props} />
        </div>
      </div>
    );
  }
  return (
    <div className="flex min-h-screen flex-col justify-end bg-white px-6 pb-6 dark:bg-[#111113]">
      <Composer {...props} />
    </div>
  );
}

void initI18n()
  .then(() => createRoot(document.getElementById("root")!, { onUncaughtError: showError }).render(<Scene />))
  .catch(showError);
