// @vitest-environment jsdom
// The tasks page over a real engine: tabs and schedule texts, the form's draft round trip and
// the engine's refusal shown in the form, and deletion only after the confirmation.
import { act } from "react";
import { createRoot, type Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { SchedulerEngine } from "../../agent/scheduler/engine";
import type { SchedulerDocument } from "../../agent/scheduler/types";
import { initI18n } from "../../i18n";
import type { Match } from "../../router/route_table";
import { TaskForm } from "./task_form";
import { TasksScreen } from "./tasks_page";
import { changesOf, createInputOf, draftOf, emptyDraft, scheduleText } from "./tasks_model";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function memoryEngine() {
  let doc: SchedulerDocument | null = null;
  return new SchedulerEngine({ io: { load: async () => doc, save: async (d) => void (doc = structuredClone(d)) } });
}

const match = (search: Record<string, string> = {}): Match => ({ id: "tasks", shell: true, params: {}, search });

let host: HTMLDivElement;
let root: DomRoot;

beforeAll(() => initI18n());
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const click = (el: Element | null) => act(() => (el as HTMLElement).click());

describe("the tasks page", () => {
  it("lists tasks by tab with their schedules, and deletes only after the confirmation", async () => {
    const engine = memoryEngine();
    await engine.initialise();
    const a = await engine.createTask({ prompt: "check", name: "Checks", clockText: "weekly@mon-fri 9:00" });
    await engine.createTask({ prompt: "other", name: "Paused one", intervalText: "90m" });
    await engine.pauseTask(engine.list()[1].id);
    act(() => root.render(<TasksScreen match={match()} engine={engine} />));
    await settle();
    expect([...host.querySelectorAll("[data-task] [data-schedule]")].map((e) => e.textContent)).toEqual(["Weekdays at 09:00", "Every 90 minutes"]);
    await click(host.querySelector("[data-tab=inactive]"));
    expect(host.querySelectorAll("[data-task]")).toHaveLength(1);
    expect(host.querySelector("[data-task-status]")?.textContent).toBe("Paused");
    await click(host.querySelector("[data-tab=active]"));
    await click(host.querySelector(`[data-task='${a.id}'] [data-action=delete]`));
    expect(host.querySelector("[data-confirm-delete]")?.textContent).toContain('The run history of "Checks" will be deleted with it.');
    expect(engine.list()).toHaveLength(2);
    await click(host.querySelector("[data-action=confirm-delete]"));
    await settle();
    expect(engine.list().map((t) => t.name)).toEqual(["Paused one"]);
  });

  it("shows the engine's refusal in the form and keeps the draft", async () => {
    const engine = memoryEngine();
    await engine.initialise();
    let done = 0;
    act(() => root.render(<TaskForm engine={engine} onDone={() => done++} />));
    await click(host.querySelector("[data-action=save]"));
    await settle();
    expect(host.querySelector("[data-form-error]")?.textContent).toContain("prompt must not be empty");
    expect(done).toBe(0);
    expect(engine.list()).toHaveLength(0);
  });
});

describe("the form's draft", () => {
  it("turns a draft into create input and a stored task back into the same draft", async () => {
    const draft = { ...emptyDraft(), name: "N", prompt: "P", kind: "weekly" as const, days: ["mon", "fri"], times: "08:00, 17:30", mode: "perDay" as const, expiry: "never" as const };
    const input = createInputOf(draft);
    expect(input).toMatchObject({ clockText: "weekly@mon,fri 08:00,17:30", sessionPerDay: true, expiresInMs: null });
    const engine = memoryEngine();
    const task = await engine.createTask(input);
    expect(scheduleText(task)).toBe("Every Mon, Fri at 08:00, 17:30");
    const back = draftOf(task);
    expect(back).toMatchObject({ kind: "weekly", days: ["mon", "fri"], times: "08:00,17:30", mode: "perDay", expiry: "never", archiveDays: "7" });
    // Switching the stored timetable back to an interval sends both halves of the change.
    expect(changesOf({ ...back, kind: "interval", every: 2, unit: "h" }, task)).toMatchObject({ clockText: null, intervalText: "2h" });
  });
});
