// The router: the current location kept in the page's hash, navigation that pushes or
// replaces the history entry, and redirects applied before a route renders (always replacing).
import { createStore, type Store } from "../stores/store";
import { formatHash, parseHash, resolveRoute, type Location, type Resolution, type Search } from "./routes";

export interface RouterState {
  location: Location;
  resolution: Resolution;
}

export interface HistoryLike {
  read(): string;
  push(hash: string): void;
  replace(hash: string): void;
  onChange(listener: () => void): void;
}

export function windowHistory(): HistoryLike {
  return {
    read: () => window.location.hash,
    push: (hash) => window.history.pushState(null, "", hash),
    replace: (hash) => window.history.replaceState(null, "", hash),
    onChange: (listener) => {
      window.addEventListener("popstate", listener);
      window.addEventListener("hashchange", listener);
    },
  };
}

export class Router {
  readonly store: Store<RouterState>;

  constructor(private history: HistoryLike) {
    this.store = createStore(this.settle(parseHash(history.read())));
    history.onChange(() => this.store.set(this.settle(parseHash(this.history.read()))));
  }

  // Follows redirects, replacing the entry so that back never returns to the redirecting address.
  private settle(location: Location): RouterState {
    let resolution = resolveRoute(location);
    for (let hops = 0; resolution.kind === "redirect" && hops < 4; hops++) {
      location = resolution.to;
      this.history.replace(formatHash(location));
      resolution = resolveRoute(location);
    }
    if (resolution.kind === "match") {
      const kept = { path: location.path, search: resolution.match.search };
      const hash = formatHash(kept);
      if (hash !== formatHash(location)) this.history.replace(hash);
      location = kept;
    }
    return { location, resolution };
  }

  navigate(path: string, options: { search?: Search; replace?: boolean } = {}): void {
    const hash = formatHash({ path, search: options.search ?? {} });
    if (options.replace) this.history.replace(hash);
    else this.history.push(hash);
    this.store.set(this.settle(parseHash(hash)));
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
