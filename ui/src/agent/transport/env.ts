// The transports wired to the platform: gateway calls through the adapter's gateway fetch,
// other calls through its model relay inside the application (its plain fetch where there is
// no relay) and through the browser's fetch outside it; the model API base of the current
// backend environment.
import { modelApiBase } from "../../api/envs";
import { platform } from "../../platform/adapter";
import { TransportMemory, type TransportEnv, type TransportSettings } from "./call";
import type { GatewayRoute } from "./keys";
import type { GatewaySpend } from "./spend";

export interface PlatformTransportOptions {
  gatewayRoute?: (id: string) => GatewayRoute | undefined;
  settings?: () => TransportSettings;
  gatewaySpend?: GatewaySpend;
}

const memory = new TransportMemory();

export function platformTransportEnv(options: PlatformTransportOptions = {}): TransportEnv {
  const http = platform().http;
  return {
    key: { modelApiBase, gatewayRoute: options.gatewayRoute },
    fetch: { gateway: http.gatewayFetch, model: http.modelFetch, plain: http.fetch },
    settings: options.settings,
    memory,
    gatewaySpend: options.gatewaySpend,
  };
}
