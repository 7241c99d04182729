// The daily check-in: what the account record says about it (the credits it grants, whether
// today's is done, the balance) and the backend call with its outcome, which the account menu
// turns into a toast. The account is refreshed after every answer the backend gave.
import { ApiError, CODE_CHECKIN_DONE } from "../api/errors";
import type { Account } from "./service";

// What a check-in grants when neither the account nor the answer names a positive amount.
export const DEFAULT_CHECKIN_CREDITS = 2000;
// This product's entry in the account's per-product check-in amounts.
const PRODUCT_KEY = "vek_agent";

export type CheckInOutcome =
  | { kind: "granted"; amount: number }
  | { kind: "already" }
  | { kind: "failed"; message: string }
  // The backend was not reached; the account is left as it is.
  | { kind: "unreachable" };

export interface CheckInDeps {
  checkin(): Promise<unknown>;
  refreshAccount(): Promise<void>;
}

function positive(value: unknown): number | null {
  const n = typeof value === "string" && value.trim() ? Number(value) : value;
  return typeof n === "number" && Number.isFinite(n) && n > 0 ? n : null;
}

// The credits this product's check-in grants the account.
export function checkinAmount(user: Account | null): number {
  const table = user?.checkin_credits as Record<string, unknown> | undefined;
  return positive(table?.[PRODUCT_KEY]) ?? DEFAULT_CHECKIN_CREDITS;
}

// Whether the account says today's check-in is done; an account that does not say offers it.
export function checkedInToday(user: Account | null): boolean {
  return user?.checkin_today === true;
}

export async function checkIn(deps: CheckInDeps): Promise<CheckInOutcome> {
  let outcome: CheckInOutcome;
  try {
    const answer = (await deps.checkin()) as { credits?: unknown } | null;
    outcome = { kind: "granted", amount: positive(answer?.credits) ?? DEFAULT_CHECKIN_CREDITS };
  } catch (err) {
    if (!(err instanceof ApiError)) return { kind: "unreachable" };
    outcome = err.code === CODE_CHECKIN_DONE ? { kind: "already" } : { kind: "failed", message: err.message };
  }
  await deps.refreshAccount().catch(() => undefined);
  return outcome;
}
