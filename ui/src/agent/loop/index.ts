// The agent turn loop: `runLocalAgent`, its draft and checkpoint, the repetition detector,
// the reply diagnosis, and the native workspace and shell tools a turn uses.
export * from "./types";
export * from "./markers";
export * from "./repetition";
export * from "./diagnosis";
export * from "./messages";
export * from "./run";
export * from "./handlers";
export * from "./guardian";
