// Small builders for the JSON schemas of tool parameters, so that each tool's schema reads as
// a list of named parameters with their descriptions.
export interface JsonSchema {
  type?: string;
  description?: string;
  enum?: readonly (string | number | boolean)[];
  items?: JsonSchema;
  properties?: Record<string, JsonSchema>;
  required?: string[];
  additionalProperties?: boolean | JsonSchema;
  minItems?: number;
  maxItems?: number;
  minimum?: number;
  maximum?: number;
  default?: unknown;
}

export const str = (description: string): JsonSchema => ({ type: "string", description });
export const num = (description: string): JsonSchema => ({ type: "number", description });
export const int = (description: string): JsonSchema => ({ type: "integer", description });
export const bool = (description: string): JsonSchema => ({ type: "boolean", description });
export const oneOf = (values: readonly string[], description: string): JsonSchema => ({ type: "string", enum: values, description });
export const list = (items: JsonSchema, description: string, maxItems?: number): JsonSchema =>
  maxItems === undefined ? { type: "array", items, description } : { type: "array", items, description, maxItems };
export const strings = (description: string, maxItems?: number): JsonSchema => list({ type: "string" }, description, maxItems);
export const record = (description: string, values: JsonSchema = {}): JsonSchema => ({
  type: "object",
  description,
  additionalProperties: Object.keys(values).length > 0 ? values : true,
});
export const shape = (properties: Record<string, JsonSchema>, required: string[] = [], description?: string): JsonSchema => {
  const out: JsonSchema = { type: "object", properties, required };
  if (description) out.description = description;
  return out;
};

// The parameters object of a tool: `required` lists the keys marked required.
export const params = (properties: Record<string, JsonSchema>, required: string[] = []): JsonSchema => ({
  type: "object",
  properties,
  required,
});
