// Approvals: the risk vocabulary and decision table, the card queues, the shell gate with its
// re-ask after a sandbox denial, action approvals and their memory, the automatic reviewer,
// and the questions the agent asks the user.
export * from "./risk";
export * from "./queue";
export * from "./verdict";
export * from "./reviewer";
export * from "./shell";
export * from "./actions";
export * from "./questions";
export * from "./service";
export * from "./card_text";
