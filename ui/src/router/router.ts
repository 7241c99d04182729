// The router: the current location kept in the page's hash (TanStack Router's hash history),
// matched against the route tree, navigation that pushes or replaces the history entry,
// redirects applied before a route renders (always replacing), and the history index of every
// entry, which smart back navigation needs.
import { createHashHistory, type RouterHistory } from "@tanstack/react-router";
import { createStore, type Store } from "../stores/store";
import { formatHash, parseHash, resolveRoute, type Location, type Resolution, type Search } from "./routes";

export interface RouterState {
  location: Location;
  resolution: Resolution;
  // Bumped by `invalidate`, so that a page that failed can be mounted afresh.
  epoch: number;
}

export interface HistoryLike {
  read(): string;
  // The index stored with the current entry, or null for an entry this router did not write
  // (a typed address, a hash link).
  index(): number | null;
  push(hash: string, index: number): void;
  replace(hash: string, index: number): void;
  back(): void;
  forward(): void;
  onChange(listener: () => void): void;
}

const INDEX_KEY = "vekIndex";

// The page's history through TanStack Router's hash history. Our own writes are not reported
// back; moves the user makes (back, forward, a hash link) are.
export function windowHistory(): HistoryLike {
  const history: RouterHistory = createHashHistory();
  let writing = false;
  const write = (fn: () => void) => {
    writing = true;
    try {
      fn();
      // The library batches writes into a microtask; the address must be current at once.
      history.flush();
    } finally {
      writing = false;
    }
  };
  return {
    read: () => "#" + history.location.href,
    index: () => {
      const idx = (history.location.state as unknown as Record<string, unknown>)[INDEX_KEY];
      return typeof idx === "number" ? idx : null;
    },
    push: (hash, index) => write(() => history.push(hash.replace(/^#/, ""), { [INDEX_KEY]: index } as never)),
    replace: (hash, index) => write(() => history.replace(hash.replace(/^#/, ""), { [INDEX_KEY]: index } as never)),
    back: () => history.back(),
    forward: () => history.forward(),
    onChange: (listener) => {
      history.subscribe(() => {
        if (!writing) listener();
      });
    },
  };
}

function sameLocation(a: Location, b: Location): boolean {
  if (a.path !== b.path) return false;
  const ka = Object.keys(a.search);
  return ka.length === Object.keys(b.search).length && ka.every((k) => b.search[k] === a.search[k]);
}

export class Router {
  readonly store: Store<RouterState>;
  private index: number;
  // The settled address of every history entry this page has seen, by index.
  private entries = new Map<number, string>();

  constructor(private history: HistoryLike) {
    this.index = history.index() ?? 0;
    this.store = createStore(this.settle(parseHash(history.read()), 0));
    history.onChange(() => this.onHistoryChange());
  }

  private onHistoryChange(): void {
    const known = this.history.index();
    if (known === null) {
      // A new entry made outside the router: it follows the one we were on.
      this.index += 1;
      for (const idx of [...this.entries.keys()]) if (idx >= this.index) this.entries.delete(idx);
      this.history.replace(this.history.read(), this.index);
    } else {
      this.index = known;
    }
    const next = this.settle(parseHash(this.history.read()), this.store.get().epoch);
    if (sameLocation(next.location, this.store.get().location) && next.resolution.kind === this.store.get().resolution.kind) return;
    this.store.set(next);
  }

  // Follows redirects, replacing the entry so that back never returns to the redirecting address.
  private settle(location: Location, epoch: number): RouterState {
    const start = formatHash(location);
    let resolution = resolveRoute(location);
    for (let hops = 0; resolution.kind === "redirect" && hops < 4; hops++) {
      location = resolution.to;
      resolution = resolveRoute(location);
    }
    if (resolution.kind === "match") location = { path: location.path, search: resolution.match.search };
    const hash = formatHash(location);
    if (hash !== start || this.history.index() !== this.index) this.history.replace(hash, this.index);
    this.entries.set(this.index, hash);
    return { location, resolution, epoch };
  }

  navigate(path: string, options: { search?: Search; replace?: boolean } = {}): void {
    const hash = formatHash({ path, search: options.search ?? {} });
    if (options.replace) {
      this.history.replace(hash, this.index);
    } else {
      this.index += 1;
      for (const idx of [...this.entries.keys()]) if (idx >= this.index) this.entries.delete(idx);
      this.history.push(hash, this.index);
    }
    this.store.set(this.settle(parseHash(hash), this.store.get().epoch));
  }

  // The settled location of the previous history entry, when this page has seen it.
  previous(): Location | null {
    const hash = this.entries.get(this.index - 1);
    return hash === undefined ? null : parseHash(hash);
  }

  currentIndex(): number {
    return this.index;
  }

  // Goes back in history when the previous entry already is the target (or one the predicate
  // accepts); otherwise the target replaces the current entry. Either way repeated back and
  // forth between sub-pages never grows the history.
  backTo(target: Location, accept?: (previous: Location) => boolean): "back" | "replace" {
    const prev = this.previous();
    const wanted = resolveRoute(target);
    const settled = wanted.kind === "match" ? { path: target.path, search: wanted.match.search } : target;
    if (prev && (sameLocation(prev, settled) || accept?.(prev))) {
      this.history.back();
      return "back";
    }
    this.navigate(target.path, { search: target.search, replace: true });
    return "replace";
  }

  // Steps one entry back in the page's history (the edge swipe); callers check `currentIndex`
  // first, since before the first entry there is nothing of ours to go back to.
  goBack(): void {
    this.history.back();
  }

  // Steps one entry forward again, after a step back (the rail's Forward).
  goForward(): void {
    this.history.forward();
  }

  // Re-resolves the current address and hands pages a new epoch (the crash card's Retry).
  invalidate(): void {
    const { location, epoch } = this.store.get();
    this.store.set(this.settle(location, epoch + 1));
  }
}

let shared: Router | null = null;

export function router(): Router {
  if (!shared) shared = new Router(windowHistory());
  return shared;
}

export function navigate(path: string, options?: { search?: Search; replace?: boolean }): void {
  router().navigate(path, options);
}

// Predicates for `backTo`: any chat route, the home route, the settings page with a tab.
export const isChatRoute = (l: Location) => l.path === "/" || l.path === "/chat" || l.path.startsWith("/chat/");
export const isHomeRoute = (l: Location) => l.path === "/";
export const isSettingsTab = (tab: string) => (l: Location) => l.path === "/settings" && l.search.tab === tab;

export function smartBack(target: Location, accept?: (previous: Location) => boolean): "back" | "replace" {
  return router().backTo(target, accept);
}
