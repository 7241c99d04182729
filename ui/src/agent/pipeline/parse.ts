// Reading a call's arguments: JSON text into an object, with a message that shows the model
// where its JSON broke; then aliases resolved into the registry's own call.
import { resolveToolAlias } from "../tools";
import type { CallItem, ModelToolCall } from "./types";

const CONTEXT_CHARS = 80;
export const NOT_AN_OBJECT = "The arguments must be a JSON object with the parameter names as keys, so the tool did not run.";

type Parsed = { ok: true; args: Record<string, unknown> } | { ok: false; error: string };

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

function errorPosition(message: string, text: string): number | null {
  const at = /at position (\d+)/.exec(message);
  if (at) return Math.min(Number(at[1]), text.length);
  if (/unexpected end/i.test(message)) return text.length;
  return null;
}

function invalidJson(text: string, err: unknown): string {
  const message = (err instanceof Error ? err.message : String(err)).replace(/\.$/, "");
  let out = `The arguments are not valid JSON, so the tool did not run: ${message}.`;
  const pos = errorPosition(message, text);
  if (pos !== null) {
    const before = text.slice(Math.max(0, pos - CONTEXT_CHARS), pos);
    const after = text.slice(pos, pos + CONTEXT_CHARS);
    out += `\nNear the error (⟨HERE⟩ marks the position):\n${before}⟨HERE⟩${after}`;
  }
  return out + "\nResend the whole tool call with valid JSON arguments.";
}

export function parseToolArguments(raw: unknown): Parsed {
  let value: unknown = raw;
  if (raw === undefined || raw === null) value = {};
  else if (typeof raw === "string") {
    const text = raw.trim() === "" ? "{}" : raw;
    try {
      value = JSON.parse(text);
    } catch (err) {
      return { ok: false, error: invalidJson(text, err) };
    }
  }
  if (!isObject(value)) return { ok: false, error: NOT_AN_OBJECT };
  const keys = Object.keys(value);
  if (keys.length === 1 && keys[0] === "arguments" && typeof value.arguments === "string") {
    return parseToolArguments(value.arguments);
  }
  return { ok: true, args: value };
}

export function parseCallItem(call: ModelToolCall): CallItem {
  const parsed = parseToolArguments(call.function.arguments);
  if (!parsed.ok) return { call, name: call.function.name, args: {}, argsError: parsed.error };
  const resolved = resolveToolAlias({ name: call.function.name, args: parsed.args });
  return { call, name: resolved.name, args: resolved.args };
}
