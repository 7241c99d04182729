// The tool call pipeline: argument reading, batching and the pool, the cancellation guard,
// hooks around each call, large results saved aside, card texts and loop detection.
export * from "./types";
export * from "./parse";
export * from "./batch";
export * from "./pool";
export * from "./guard";
export * from "./spill";
export * from "./card";
export * from "./loop";
export * from "./hooks";
export * from "./run";
