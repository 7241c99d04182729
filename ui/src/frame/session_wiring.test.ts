// The account follower: warm-up on each new signed-in account, clean-up on sign-out only.
import { describe, expect, it } from "vitest";
import type { AuthState } from "../auth/auth_store";
import { createStore } from "../stores/store";
import { followAccount } from "./session_wiring";

describe("account follower", () => {
  it("warms up per account and clears on sign-out", () => {
    const auth = createStore<AuthState>({ status: "booting", user: null });
    const calls: string[] = [];
    followAccount(auth, { warmUp: (uid) => void calls.push(`warm ${uid}`), signOut: () => calls.push("clear") });
    auth.set({ status: "anonymous" });
    auth.set({ status: "authenticated", user: { id: 7 } });
    auth.set({ user: { id: 7, email: "a@b" } });
    auth.set({ status: "authenticated", user: { id: 8 } });
    auth.set({ status: "anonymous", user: null });
    auth.set({ status: "anonymous", user: null });
    auth.set({ status: "authenticated", user: { id: 7 } });
    expect(calls).toEqual(["warm 7", "warm 8", "clear", "warm 7"]);
  });
});
