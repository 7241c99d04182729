// Turn routing: where a turn runs, the backend's channels and their events, turn-error texts,
// the steering queue, the thinking-time tracker, and the chat store's engine on the real parts.
export * from "./route";
export * from "./turn_errors";
export * from "./steering";
export * from "./thinking";
export * from "./server_channel";
export * from "./turn";
export * from "./engine";
