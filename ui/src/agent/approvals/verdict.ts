// The reviewer's answer: the last JSON object in its reply, read into an allow-or-escalate
// verdict. The reviewer never rejects; what it does not clearly allow goes to the user.
export type ReviewOutcome = "allow" | "escalate";
export const REVIEW_RISKS = ["low", "medium", "high", "critical"] as const;
export const AUTHORIZATIONS = ["unknown", "low", "medium", "high"] as const;
export const RATIONALE_MAX = 600;

export interface Verdict {
  outcome: ReviewOutcome;
  riskLevel?: string;
  userAuthorization?: string;
  rationale?: string;
  error?: string;
  model?: string;
  toolCalls?: number;
  durationMs?: number;
  credits?: number;
}

export const NO_DECISION = "The reviewer did not return a decision";
export const INVALID_DECISION = "The reviewer returned an invalid decision";

export function escalation(error: string): Verdict {
  return { outcome: "escalate", error };
}

function stripFences(text: string): string {
  return text.replace(/```[a-zA-Z0-9_-]*/g, "");
}

// From the last "}" backwards, the last "{" whose span parses as an object.
export function lastJsonObject(text: string): Record<string, unknown> | null {
  const body = stripFences(text);
  const end = body.lastIndexOf("}");
  if (end < 0) return null;
  for (let start = body.lastIndexOf("{", end); start >= 0; start = start > 0 ? body.lastIndexOf("{", start - 1) : -1) {
    try {
      const value: unknown = JSON.parse(body.slice(start, end + 1));
      if (value && typeof value === "object" && !Array.isArray(value)) return value as Record<string, unknown>;
    } catch {
      // not this brace; try an earlier one
    }
  }
  return null;
}

const text = (v: unknown): string | undefined => (typeof v === "string" && v.trim() ? v.trim() : undefined);

export function parseVerdict(reply: string): Verdict {
  const obj = lastJsonObject(reply);
  const outcome = obj ? text(obj.outcome)?.toLowerCase() : undefined;
  if (!obj || !outcome) return escalation(NO_DECISION);
  if (!["allow", "deny", "escalate"].includes(outcome)) return escalation(INVALID_DECISION);
  const riskLevel = text(obj.risk_level)?.toLowerCase();
  const userAuthorization = text(obj.user_authorization)?.toLowerCase();
  const rationale = text(obj.rationale)?.slice(0, RATIONALE_MAX);
  let decided: ReviewOutcome = outcome === "allow" ? "allow" : "escalate";
  if (riskLevel === "critical") decided = "escalate";
  if (riskLevel === "high" && userAuthorization !== "medium" && userAuthorization !== "high") decided = "escalate";
  const verdict: Verdict = { outcome: decided };
  if (riskLevel) verdict.riskLevel = riskLevel;
  if (userAuthorization) verdict.userAuthorization = userAuthorization;
  if (rationale) verdict.rationale = rationale;
  return verdict;
}
