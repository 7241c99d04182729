// The registry's tables, schemas, aliases and the unknown-tool answer.
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import {
  groupForSkill,
  groupOfTool,
  groupText,
  resolveToolAlias,
  schemasFor,
  skillSwitchedOffByBackend,
  sortByRegistry,
  TOOL_DEFINITIONS,
  TOOL_GROUPS,
  TOOL_NAMES,
  toolDefinition,
  toolsOfGroup,
  unknownToolFailure,
  type JsonSchema,
} from "./index";

beforeAll(async () => {
  await initI18n();
});

describe("the tables", () => {
  it("hold 47 tools in 23 groups, each tool in a known group with an object schema", () => {
    expect(TOOL_NAMES).toHaveLength(47);
    expect(new Set(TOOL_NAMES).size).toBe(47);
    expect(TOOL_GROUPS).toHaveLength(23);
    const groups = new Set(TOOL_GROUPS.map((g) => g.id));
    for (const d of TOOL_DEFINITIONS) {
      expect(groups.has(d.group), d.name).toBe(true);
      expect(d.parameters.type, d.name).toBe("object");
      expect(d.description.length, d.name).toBeGreaterThan(20);
    }
  });

  // Every required key is a declared property, at every depth.
  it("declares every required key of every schema", () => {
    const check = (schema: JsonSchema, where: string) => {
      for (const key of schema.required ?? []) expect(schema.properties?.[key], `${where}.${key}`).toBeDefined();
      for (const [k, child] of Object.entries(schema.properties ?? {})) check(child, `${where}.${k}`);
      if (schema.items) check(schema.items, `${where}[]`);
    };
    for (const d of TOOL_DEFINITIONS) check(d.parameters, d.name);
  });

  it.each([
    ["read_file", { group: "fs", permissions: ["fs_read"], mutating: false, parallelSafe: true, subagent: "readOnly", effect: "pure" }],
    ["run_shell", { group: "shell", permissions: ["shell_read"], mutating: true, parallelSafe: true, subagent: "write", effect: "effectful" }],
    ["memory_write", { group: "memory", permissions: ["fs_write"], mutating: false, parallelSafe: false, subagent: "write", effect: "effectful" }],
    ["repo_clone", { group: "web", permissions: ["network"], subagent: "readOnly", needsDesktopExec: true, effect: "effectful" }],
    ["monitor", { group: "background", permissions: ["schedule", "shell_read"], mutating: true, effect: "pure" }],
    ["vek_account", { group: "vek", permissions: ["vek_read", "vek_write"], subagent: "write" }],
    ["generate_image", { group: "image", permissions: ["network", "fs_write"], subagent: "write" }],
    ["get_mcp_tools", { group: "mcp", permissions: [], parallelSafe: true, subagent: "readOnly", effect: "pure" }],
    ["workspace_board", { group: "board", permissions: [], mutating: true, subagent: "never" }],
  ])("%s has its flags", (name, flags) => {
    expect(toolDefinition(name)).toMatchObject(flags);
  });

  it.each([
    ["run_shell", ["command"]],
    ["edit", ["path", "old_string", "new_string"]],
    ["todo_write", ["merge", "todos"]],
    ["call_mcp_tool", ["server", "tool", "description"]],
    ["save_skill", ["name", "description", "body"]],
    ["vek_usage", []],
  ])("%s requires %j", (name, required) => {
    expect(toolDefinition(name)!.parameters.required).toEqual(required);
  });

  it("has a label, a summary and an off-hint for every group", () => {
    for (const g of TOOL_GROUPS) {
      for (const part of ["label", "summary", "offHint"] as const) expect(groupText(g.id, part), `${g.id}.${part}`).not.toMatch(/^tools:/);
    }
  });

  it("answers groups of tools, tools of groups and groups of skills", () => {
    expect(groupOfTool("scheduler")).toBe("background");
    expect(toolsOfGroup("fs")).toEqual(["read_file", "write_file", "edit", "grep", "glob", "list_dir"]);
    expect(toolsOfGroup("skill-author")).toEqual(["save_skill", "import_skill"]);
    expect(groupForSkill("skill-creator")?.id).toBe("skill-author");
    expect(groupForSkill("nothing-such")).toBeUndefined();
    expect(groupText("skill-author", "label")).toBe("Skill authoring");
    expect(skillSwitchedOffByBackend("workspace-fs", {})).toBe(false);
  });
});

describe("order", () => {
  it.each([
    [["edit", "read_file", "zz_unknown", "run_shell"], ["read_file", "edit", "run_shell", "zz_unknown"]],
    [["b_unknown", "workspace_board", "a_unknown"], ["workspace_board", "a_unknown", "b_unknown"]],
    [["task", "todo_write", "ask_user_question"], ["todo_write", "ask_user_question", "task"]],
  ])("%j sorts as %j", (names, sorted) => {
    expect(sortByRegistry(names)).toEqual(sorted);
  });
});

describe("schemas offered to the model", () => {
  it.each([
    ["run_shell", "cwd", ["command", "cwd"]],
    ["run_background", "cwd", ["command", "cwd"]],
    ["monitor", "cwd", ["command", "description", "cwd"]],
    ["memory_write", "root", ["heading", "content", "root"]],
  ])("a two-root workspace makes %s require %s", (name, _key, required) => {
    const [multi] = schemasFor([name], { multiRoot: true });
    const [single] = schemasFor([name]);
    expect(multi.parameters.required).toEqual(required);
    expect(single.parameters.required).toEqual(required.slice(0, -1));
    // The changed schema is built once and the registry's own stays as it was.
    expect(schemasFor([name], { multiRoot: true })[0]).toBe(multi);
    expect(toolDefinition(name)!.parameters.required).toEqual(required.slice(0, -1));
  });

  it("keeps list order, gives each name once and skips unknown names", () => {
    const names = schemasFor(["grep", "nope", "read_file", "grep"]).map((s) => s.name);
    expect(names).toEqual(["grep", "read_file"]);
    expect(schemasFor(["read_file"], { multiRoot: true })[0].parameters.required).toEqual(["path"]);
  });
});

describe("aliases", () => {
  it.each([
    ["scheduler_create", { name: "x" }, "scheduler", { name: "x", action: "create" }],
    ["scheduler_update", { id: "1", action: "pause" }, "scheduler", { id: "1", action: "update" }],
    ["scheduler_list", {}, "scheduler", { action: "list" }],
    ["scheduler_delete", { id: "1" }, "scheduler", { id: "1", action: "delete" }],
    ["scheduler_delete", { id: "1", action: "pause" }, "scheduler", { id: "1", action: "pause" }],
    ["lsp_install", { name: "gopls" }, "lsp", { operation: "install", server: "gopls" }],
    ["vek_checkin", {}, "vek_account", { section: "checkin" }],
    ["web_search", { query: "q" }, "search_web", { query: "q" }],
    ["read_file", { path: "a" }, "read_file", { path: "a" }],
    ["made_up", { a: 1 }, "made_up", { a: 1 }],
  ])("%s %j becomes %s %j", (name, args, toName, toArgs) => {
    expect(resolveToolAlias({ name, args })).toEqual({ name: toName, args: toArgs });
  });
});

describe("a tool that is not offered", () => {
  const available = ["read_file", "run_shell", "edit"];
  const tail = " Tools available this turn: read_file, run_shell, edit. Do not call tool names that are not on the list.";

  it.each([
    ["Bash", " Use instead: run_shell."],
    ["Read", " Use instead: read_file."],
    ["apply_patch", " Use instead: edit (one call per change; send independent edits in the same step)."],
    ["Grep", ' Use instead: run_shell (rg "pattern" -n).'],
    ["list_directory", " Use instead: list_dir."],
    ["Task", " Use instead: (this runtime has no subagents; call the tools yourself step by step)."],
    ["ExitPlanMode", " Use instead: nothing (this runtime has no plan mode; state the plan in your reply and carry on with the tools)."],
    ["frobnicate", ""],
  ])("%s", (name, hint) => {
    const failure = unknownToolFailure(name, available);
    expect(failure.message).toBe(`This runtime has no tool named ${name}.${hint}${tail}`);
    expect(failure.meta).toEqual({ requested: name, available });
  });
});
