// The registry: which tools exist, in which order, which group owns each, the definitions
// (flags and schema) the loop, the call pipeline and the subagents read, and the schemas the
// model is offered, with the changes a multi-directory workspace needs.
import { TOOL_GROUPS } from "./groups";
import type { JsonSchema } from "./schema_builders";
import { TOOL_SPECS } from "./schemas";
import { TOOL_NAMES, TOOL_TABLE, type ToolEntry } from "./table";

export interface ToolDefinition extends ToolEntry {
  description: string;
  parameters: JsonSchema;
}

// What the model is sent for one tool.
export interface ToolSchema {
  name: string;
  description: string;
  parameters: JsonSchema;
}

export const TOOL_DEFINITIONS: readonly ToolDefinition[] = TOOL_TABLE.map((entry) => ({ ...entry, ...TOOL_SPECS[entry.name] }));

const BY_NAME = new Map(TOOL_DEFINITIONS.map((d) => [d.name, d]));
const ORDER = new Map(TOOL_NAMES.map((name, i) => [name, i]));

export { TOOL_NAMES };

export function toolDefinition(name: string): ToolDefinition | undefined {
  return BY_NAME.get(name);
}

export function isKnownTool(name: string): boolean {
  return BY_NAME.has(name);
}

export function groupOfTool(name: string): string | undefined {
  return BY_NAME.get(name)?.group;
}

export function toolsOfGroup(group: string): string[] {
  return TOOL_NAMES.filter((name) => BY_NAME.get(name)!.group === group);
}

export function groupIds(): string[] {
  return TOOL_GROUPS.map((g) => g.id);
}

// Registry order; names the registry does not know go last, alphabetically.
export function sortByRegistry(names: readonly string[]): string[] {
  const rank = (n: string) => ORDER.get(n) ?? Number.POSITIVE_INFINITY;
  return [...names].sort((a, b) => {
    const ra = rank(a);
    const rb = rank(b);
    if (ra !== rb) return ra < rb ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
  });
}

// In a workspace of several folders a relative path is ambiguous: these keys become required.
export const MULTI_ROOT_REQUIRED: Readonly<Record<string, string>> = {
  run_shell: "cwd",
  run_background: "cwd",
  monitor: "cwd",
  memory_write: "root",
};

const multiRootSchemas = new Map<string, ToolSchema>();

function plainSchema(d: ToolDefinition): ToolSchema {
  return { name: d.name, description: d.description, parameters: d.parameters };
}

function multiRootSchema(d: ToolDefinition, key: string): ToolSchema {
  let schema = multiRootSchemas.get(d.name);
  if (!schema) {
    const required = [...(d.parameters.required ?? [])];
    if (!required.includes(key)) required.push(key);
    schema = { ...plainSchema(d), parameters: { ...d.parameters, required } };
    multiRootSchemas.set(d.name, schema);
  }
  return schema;
}

export interface SchemaOptions {
  multiRoot?: boolean;
}

// The schemas of the listed tools in list order, each once; unknown names are skipped.
export function schemasFor(names: readonly string[], options: SchemaOptions = {}): ToolSchema[] {
  const seen = new Set<string>();
  const out: ToolSchema[] = [];
  for (const name of names) {
    const d = BY_NAME.get(name);
    if (!d || seen.has(name)) continue;
    seen.add(name);
    const key = options.multiRoot ? MULTI_ROOT_REQUIRED[name] : undefined;
    out.push(key ? multiRootSchema(d, key) : plainSchema(d));
  }
  return out;
}
