// Backend environments and which one is current. The release application always uses
// "prod"; a development build of the application reads its own stored choice.
import { API_HOST, DEV_LAN_ORIGIN, SITE_HOST } from "../config";

export type ApiEnvId = "prod" | "dev" | "local";

export interface ApiEnv {
  id: ApiEnvId;
  labelKey: string;
  base: string;
  site: string;
  openaiBase: string;
}

const stripSlashes = (s: string) => s.replace(/\/+$/, "");
const devBase = `${DEV_LAN_ORIGIN}/api`;

export const API_ENVS: Record<ApiEnvId, ApiEnv> = {
  prod: { id: "prod", labelKey: "auth:env.prod", base: `https://${SITE_HOST}/api`, site: `https://${SITE_HOST}`, openaiBase: `https://${API_HOST}/v1` },
  dev: { id: "dev", labelKey: "auth:env.dev", base: devBase, site: DEV_LAN_ORIGIN, openaiBase: `${stripSlashes(devBase)}/v1` },
  local: { id: "local", labelKey: "auth:env.local", base: "http://127.0.0.1:7001", site: "http://127.0.0.1:8000", openaiBase: "http://127.0.0.1:7001/v1" },
};

export const API_ENV_KEY = "vek-agent.apiEnv";
export const API_ENV_KEY_DEV_APP = "vek-agent.apiEnv.devBuild";

export interface EnvContext {
  inApp: boolean;
  developmentBuild: boolean;
  read(key: string): string | null;
}

export function selectApiEnv(ctx: EnvContext): ApiEnvId {
  if (ctx.inApp && !ctx.developmentBuild) return "prod";
  const stored = ctx.read(ctx.inApp ? API_ENV_KEY_DEV_APP : API_ENV_KEY);
  if (stored && stored in API_ENVS) return stored as ApiEnvId;
  return ctx.developmentBuild ? "dev" : "prod";
}

let current: ApiEnvId = "prod";

export function setCurrentApiEnv(id: ApiEnvId): void {
  current = id;
}

export function currentApiEnv(): ApiEnv {
  return API_ENVS[current];
}

export function modelApiBase(): string {
  return currentApiEnv().openaiBase;
}

export function tokenPageUrl(): string {
  return stripSlashes(currentApiEnv().site) + "/token";
}
