// The route table as a TanStack Router route tree: the table's paths with typed parameters and
// the search parameters each route keeps (validated), and the lookup of an address in it. Pure
// decisions; the router applies them.
import { createMemoryHistory, createRootRoute, createRoute, createRouter } from "@tanstack/react-router";
import { ROUTE_LIST, type Location, type Resolution, type RouteDef, type Search } from "./route_table";

export * from "./route_table";

// The facts each route carries in the route tree.
declare module "@tanstack/router-core" {
  interface StaticDataRouteOption {
    def?: RouteDef;
  }
}

function stringsOnly(raw: Record<string, unknown>): Search {
  const out: Search = {};
  for (const [k, v] of Object.entries(raw)) if (typeof v === "string") out[k] = v;
  return out;
}

const rootRoute = createRootRoute();

// One route of the tree per definition: typed path parameters from the pattern, the search
// parameters validated by the definition's rule (every value a string).
function treeRoute<const P extends string>(def: RouteDef & { pattern: P }) {
  return createRoute({
    getParentRoute: () => rootRoute,
    path: def.pattern,
    staticData: { def },
    validateSearch: (raw: Record<string, unknown>): Search => def.search(stringsOnly(raw)),
  });
}

export const routeTree = rootRoute.addChildren(ROUTE_LIST.map((def) => treeRoute(def)));

// Search texts stay texts: the address holds plain query parameters, never JSON.
export function parseSearch(text: string): Search {
  const out: Search = {};
  new URLSearchParams(text.replace(/^\?/, "")).forEach((v, k) => (out[k] ??= v));
  return out;
}

export function stringifySearch(search: Record<string, unknown>): string {
  const query = new URLSearchParams(stringsOnly(search)).toString();
  return query ? "?" + query : "";
}

// The matcher: the route tree's own path matching, never loading anything.
const matcher = createRouter({ routeTree, history: createMemoryHistory(), parseSearch, stringifySearch });

function matchPath(path: string): { def: RouteDef; params: Record<string, string> } | null {
  const [, , found] = matcher.getMatchedRoutes(path);
  const def = found?.options.staticData?.def;
  const have = path.split("/").filter(Boolean);
  // The tree's lookup is fuzzy (a route also answers for longer paths); only whole paths match.
  if (!def || def.pattern.split("/").filter(Boolean).length !== have.length) return null;
  // Parameters are decoded here, so that a malformed escape is "not found", never a throw.
  const params: Record<string, string> = {};
  def.pattern.split("/").filter(Boolean).forEach((part, i) => {
    if (part.startsWith("$")) params[part.slice(1)] = have[i];
  });
  try {
    for (const k of Object.keys(params)) params[k] = decodeURIComponent(params[k]);
  } catch {
    return null;
  }
  return { def, params };
}

export function resolveRoute(location: Location): Resolution {
  const found = matchPath(location.path);
  if (!found) return { kind: "notFound" };
  const { def, params } = found;
  if (def.redirect) return { kind: "redirect", to: def.redirect(params) };
  return { kind: "match", match: { id: def.id, shell: def.shell, params, search: def.search(location.search) } };
}
