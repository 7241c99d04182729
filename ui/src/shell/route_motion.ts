// How moving between pages animates in the compact layout: every path sits in a section (the
// chat, the agent tools, tasks, settings) at a depth, and the places of the page left and the
// page entered decide the motion. Pure; the frame's route layers play it.
export type Motion = "none" | "fade" | "stack-forward" | "stack-back" | "tab-forward" | "tab-back";

export interface RoutePlace {
  section: number;
  depth: number;
}

// The page being left stays, inert, while it animates out; never longer than this.
export const LEAVING_MAX_MS = 600;

// "/" is the chat home; a trailing slash names the same page.
function normalise(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed === "" ? "/chat" : trimmed;
}

export function routePlace(path: string): RoutePlace | null {
  const parts = normalise(path).split("/").filter(Boolean);
  const [head] = parts;
  const below = parts.length - 1;
  if (head === "chat") return { section: 0, depth: below === 0 ? 0 : 1 };
  if (head === "skills") return below === 0 ? { section: 1, depth: 0 } : null;
  if (head === "agents" || head === "mcp") return { section: 1, depth: below === 0 ? 1 : 2 };
  if (head === "hooks") return below === 0 ? { section: 1, depth: 1 } : null;
  if (head === "tasks") return { section: 3, depth: below };
  if (head === "settings") return { section: 4, depth: below };
  return null;
}

// A new conversation taking its own address once its first message is sent stays the same page.
function adoptsAddress(from: string, to: string): boolean {
  return normalise(from) === "/chat/new" && /^\/chat\/[^/]+$/.test(normalise(to));
}

export function routeMotion(from: string, to: string): Motion {
  if (normalise(from) === normalise(to) || adoptsAddress(from, to)) return "none";
  const a = routePlace(from);
  const b = routePlace(to);
  if (!a || !b) return "fade";
  if (a.section === b.section) {
    if (b.depth === a.depth) return "fade";
    return b.depth > a.depth ? "stack-forward" : "stack-back";
  }
  return b.section > a.section ? "tab-forward" : "tab-back";
}

export function prefersReducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}
