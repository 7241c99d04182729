// The signed-in part of the root's content (signed_in_body.tsx: the frame, the chat and page
// routes under it, the hosts that act for an account) is a chunk of its own, loaded once an
// account is signed in, so that a signed-out start loads only the sign-in pages and the light
// hosts. Once loaded it stays, signed out again or not.
import type { ComponentType } from "react";
import { createStore, useStore } from "../stores/store";
import { loadOnce } from "../util/load_once";

type SignedInModule = typeof import("./signed_in_body");

export const signedInPart = createStore<{ module: SignedInModule | null }>({ module: null });

let before: () => Promise<unknown> = () => Promise.resolve();

// What must be under way before the signed-in screens mount: the agent engine's start (its
// screens look for the engine once, when they mount).
export function beforeSignedIn(start: () => Promise<unknown>): void {
  before = start;
}

// Loads the signed-in part once; a failed load is tried again by the next call.
export const loadSignedIn = loadOnce(() =>
  Promise.all([import("./signed_in_body"), before().catch(() => undefined)]).then(([module]: [SignedInModule, unknown]) => {
    signedInPart.set({ module });
    return module;
  }),
);

// The place of a signed-in host in the root's list: empty until the signed-in part is loaded.
export function signedInHost(name: string): ComponentType {
  return function SignedInHost() {
    const Host = useStore(signedInPart, (s) => s.module?.SIGNED_IN_HOSTS[name]);
    return Host ? <Host /> : null;
  };
}
