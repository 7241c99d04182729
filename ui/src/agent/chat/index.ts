// The chat store, composer drafts and agents document: what the conversation screen, the
// composer, the agents gallery and the turn loop use.
export * from "./types";
export * from "./chat_store";
export * from "./slim";
export * from "./drafts";
export * from "./agents";
