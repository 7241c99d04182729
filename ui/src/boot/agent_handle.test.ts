// The engine's handle: hosts that wait for it before its start (a signed-out start) hear of it
// once it runs; a failed start tells nobody, the next one does; a wait ended early hears nothing.
import { describe, expect, it } from "vitest";
import type { AgentRuntime } from "../agent/runtime";
import { agentRuntime, setAgentStart, whenAgentRuns } from "./agent_handle";

// The handle only passes the runtime on; its identity is what the cases look at.
const runtime = (name: string) => ({ name }) as unknown as AgentRuntime;
const tick = () => new Promise((r) => setTimeout(r, 0));

describe("agent handle", () => {
  it("tells waiters of a start that comes later, after a failed one, and those after it at once", async () => {
    setAgentStart(null);
    expect(await agentRuntime()).toBeNull();
    const heard: string[] = [];
    whenAgentRuns((r) => heard.push(`early:${(r as unknown as { name: string }).name}`));
    const ended = whenAgentRuns(() => heard.push("ended"));
    ended();

    let fail!: (e: Error) => void;
    const failing = new Promise<AgentRuntime>((_, reject) => (fail = reject));
    setAgentStart(failing);
    fail(new Error("no database"));
    await tick();
    setAgentStart(null);
    expect(heard).toEqual([]);
    expect(await agentRuntime()).toBeNull();

    const second = runtime("second");
    setAgentStart(Promise.resolve(second));
    await tick();
    expect(heard).toEqual(["early:second"]);
    expect(await agentRuntime()).toBe(second);

    whenAgentRuns((r) => heard.push(`late:${(r as unknown as { name: string }).name}`));
    await tick();
    expect(heard).toEqual(["early:second", "late:second"]);
  });
});
