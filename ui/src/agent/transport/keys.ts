// What a model key stands for: the base addresses of the four wire styles and the headers
// every call carries. A device token talks to the backend's model API; a gateway's pseudo key
// names a route whose real key the native relay adds.
import { t } from "../../i18n";
import type { WireStyle } from "./types";

export const GATEWAY_KEY_PREFIX = "gateway:";
export const ANTHROPIC_VERSION = "2023-06-01";

export interface KeyDescriptor {
  openaiBase: string;
  claudeBase: string;
  geminiRoot: string;
  headers: Record<WireStyle, Record<string, string>>;
  // The route id of a gateway key.
  gateway?: string;
}

// A gateway route as the gateway store keeps it (the key itself stays native).
export interface GatewayRoute {
  id: string;
  kind?: string;
  enabled: boolean;
  hasKey: boolean;
  endpoints: { openai: string; claude?: string; gemini?: string };
  auth?: Partial<Record<WireStyle, string>>;
}

export interface KeyEnvironment {
  // The backend's OpenAI-compatible base address.
  modelApiBase(): string;
  gatewayRoute?(id: string): GatewayRoute | undefined;
}

export class KeyError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "KeyError";
  }
}

const stripSlashes = (s: string) => s.replace(/\/+$/, "");
const withoutV1 = (s: string) => stripSlashes(s).replace(/\/v1$/, "");

function sameForAll(headers: Record<string, string>): Record<WireStyle, Record<string, string>> {
  return { openai: { ...headers }, responses: { ...headers }, claude: { ...headers }, gemini: { ...headers } };
}

export function deviceTokenDescriptor(base: string, token: string): KeyDescriptor {
  const openai = stripSlashes(base);
  return {
    openaiBase: openai,
    claudeBase: openai,
    geminiRoot: withoutV1(openai),
    headers: sameForAll({ Authorization: `Bearer ${token}`, "X-Include-Credits": "1" }),
  };
}

export function gatewayDescriptor(route: GatewayRoute | undefined, id: string): KeyDescriptor {
  if (!route) throw new KeyError(t("runtime:gateway.notConfigured", { id }));
  if (!route.enabled) throw new KeyError(t("runtime:gateway.disabled", { id }));
  if (!route.hasKey && route.kind !== "ollama") throw new KeyError(t("runtime:gateway.noKey", { id }));
  const openai = stripSlashes(route.endpoints.openai);
  const header = (style: WireStyle): Record<string, string> => {
    const h: Record<string, string> = { "x-va-gateway": route.id, "x-va-gateway-auth": route.auth?.[style] ?? "bearer" };
    if (style === "claude") h["anthropic-version"] = ANTHROPIC_VERSION;
    return h;
  };
  return {
    openaiBase: openai,
    claudeBase: stripSlashes(route.endpoints.claude || openai),
    geminiRoot: withoutV1(route.endpoints.gemini || openai),
    headers: { openai: header("openai"), responses: header("responses"), claude: header("claude"), gemini: header("gemini") },
    gateway: route.id,
  };
}

export function describeKey(apiKey: string, env: KeyEnvironment): KeyDescriptor {
  if (apiKey.startsWith(GATEWAY_KEY_PREFIX)) {
    const id = apiKey.slice(GATEWAY_KEY_PREFIX.length);
    return gatewayDescriptor(env.gatewayRoute?.(id), id);
  }
  return deviceTokenDescriptor(env.modelApiBase(), apiKey);
}
