// Freshness triggers of the signed-in account: moments (the window gains focus, the composer is
// focused, the model picker opens, a turn ends) that refresh the user record and the model
// groups when they are older than the trigger's limits. Groups are not fetched while a fetch
// runs, nor within 30 s after one failed.
export type FreshnessTrigger = "windowFocus" | "composerFocus" | "modelPicker" | "turnEnd";

const MINUTE_MS = 60_000;
export const FRESHNESS_LIMITS: Record<FreshnessTrigger, { userMs: number; groupsMs: number }> = {
  windowFocus: { userMs: 5 * MINUTE_MS, groupsMs: MINUTE_MS },
  composerFocus: { userMs: 3 * MINUTE_MS, groupsMs: MINUTE_MS },
  modelPicker: { userMs: MINUTE_MS, groupsMs: 30_000 },
  turnEnd: { userMs: 5 * MINUTE_MS, groupsMs: MINUTE_MS },
};
export const FAILED_FETCH_PAUSE_MS = 30_000;

export interface FreshnessDeps {
  // The signed-in user's id, or null when signed out.
  userId(): string | null;
  // Refreshes the user record unless it was fetched within `maxAgeMs`.
  refreshUser(maxAgeMs: number): Promise<void>;
  // Refreshes the model groups unless their data is younger than `staleMs`.
  refreshGroups(userId: string, staleMs: number): Promise<unknown>;
  now(): number;
}

export function createFreshness(deps: FreshnessDeps) {
  let groupsRunning = false;
  let groupsFailedAt: number | null = null;

  function refreshGroups(uid: string, staleMs: number): void {
    if (groupsRunning) return;
    if (groupsFailedAt !== null && deps.now() - groupsFailedAt < FAILED_FETCH_PAUSE_MS) return;
    groupsRunning = true;
    deps.refreshGroups(uid, staleMs).then(
      () => {
        groupsFailedAt = null;
      },
      () => {
        groupsFailedAt = deps.now();
      },
    ).finally(() => {
      groupsRunning = false;
    });
  }

  return {
    // Runs one trigger; failures are kept quiet (the next trigger tries again).
    trigger(name: FreshnessTrigger): void {
      const uid = deps.userId();
      if (!uid) return;
      const limits = FRESHNESS_LIMITS[name];
      deps.refreshUser(limits.userMs).catch(() => {});
      refreshGroups(uid, limits.groupsMs);
    },
  };
}

export type Freshness = ReturnType<typeof createFreshness>;

// Calls `onEnd` with the conversation id whenever a running turn ends (its busy flag goes).
export function watchTurnEnds(
  state: { get(): { busy: Record<string, boolean> }; subscribe(listener: () => void): () => void },
  onEnd: (conversationId: string) => void,
): () => void {
  let before = state.get().busy;
  return state.subscribe(() => {
    const now = state.get().busy;
    if (now === before) return;
    const ended = Object.keys(before).filter((id) => before[id] && !now[id]);
    before = now;
    ended.forEach(onEnd);
  });
}
