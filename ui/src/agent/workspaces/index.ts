// Workspaces: the document and its store, the conversation binding and the shared path rules.
export * from "./binding";
export * from "./errors";
export * from "./paths";
export * from "./store";
export * from "./types";
export * from "./shared";
