// Model transports: one model request of the agent in one of four wire styles, streamed and
// normalised; the capability decisions and the capability cache that feed them.
export * from "./types";
export * from "./caps";
export { callModel, callModelOnce, retryDelay, TransportMemory, type CallOptions, type TransportEnv, type TransportSettings } from "./call";
export { TransportError, isRetryable } from "./errors";
export { describeKey, deviceTokenDescriptor, gatewayDescriptor, GATEWAY_KEY_PREFIX, type GatewayRoute, type KeyDescriptor } from "./keys";
export { toolSchemasFrom } from "./tool_schemas";
export { platformTransportEnv, type PlatformTransportOptions } from "./env";
export { StreamDraft, type DraftSnapshot } from "./draft";
export { accountGatewaySpend, type GatewaySpend, type GatewaySpendEntry } from "./spend";
