export * from "./format";
export * from "./match";
export * from "./outcome";
export * from "./engine";
