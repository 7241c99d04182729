// The conversation repository and the service over it.
export * from "./checkpoint";
export * from "./errors";
export * from "./random_id";
export * from "./search";
export * from "./service";
export * from "./sqlite_repository";
export * from "./types";
export * from "./baselines";
export * from "./titles";
export * from "./shared";
export * from "./memory_repository";
