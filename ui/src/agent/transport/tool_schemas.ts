// The one conversion from tool definitions (name, description, parameter schema under any of
// the usual keys) to the schemas a model request carries.
import type { ToolSchema } from "./types";

export interface ToolDefinitionLike {
  name: string;
  description?: string;
  parameters?: Record<string, unknown>;
  inputSchema?: Record<string, unknown>;
  schema?: Record<string, unknown>;
}

const EMPTY_SCHEMA = { type: "object", properties: {} };

export function toolSchemasFrom(definitions: readonly ToolDefinitionLike[]): ToolSchema[] {
  return definitions.map((d) => ({
    name: d.name,
    description: d.description ?? "",
    parameters: d.parameters ?? d.inputSchema ?? d.schema ?? EMPTY_SCHEMA,
  }));
}
