// Where a turn runs: in the local agent runtime, the backend's server agent, or as a plain
// chat completion.
export type Channel = "local" | "server" | "direct";

export interface RouteInput {
  hasLocalRuntime: boolean;
  searchOn: boolean;
  preferChannel?: "local" | "server";
  resume?: boolean;
  rawContent?: boolean;
}

export function chooseChannel(r: RouteInput): Channel {
  if (r.rawContent) return "direct";
  if (r.preferChannel === "local" || r.resume) return "local";
  if (r.preferChannel === "server") return "server";
  if (r.hasLocalRuntime) return "local";
  return r.searchOn ? "server" : "direct";
}
