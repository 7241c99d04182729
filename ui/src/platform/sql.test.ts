import { describe, expect, it } from "vitest";
import { loadDatabase } from "./sql";
import type { InvokeFn } from "./types";

describe("database handle", () => {
  it("sends a cancel id only with the calls given one", async () => {
    const calls: Array<[string, unknown]> = [];
    const invoke = (async (name: string, args?: unknown) => {
      calls.push([name, args]);
      return name === "plugin:sql|load" ? "sqlite:vek-agent.db" : [];
    }) as InvokeFn;
    const db = await loadDatabase(invoke, "sqlite:vek-agent.db");
    await db.select("SELECT 1", [], { cancelId: "search-1" });
    await db.batch([], { query: "SELECT 2", values: [] }, { cancelId: "checkpoint-1" });
    await db.execute("DELETE FROM t");
    expect(calls.slice(1)).toEqual([
      ["plugin:sql|select", { db: "sqlite:vek-agent.db", query: "SELECT 1", values: [], cancelId: "search-1" }],
      ["sql_batch", { db: "sqlite:vek-agent.db", statements: [], select: { query: "SELECT 2", values: [] }, cancelId: "checkpoint-1" }],
      ["plugin:sql|execute", { db: "sqlite:vek-agent.db", query: "DELETE FROM t", values: [] }],
    ]);
  });
});
