// Questions the agent asks the user: argument reading, the queue the cards read, the result
// text, and questions put back after a restart from runs that were waiting for an answer.
export interface QuestionOption {
  label: string;
  description?: string;
}

export interface Question {
  question: string;
  options: QuestionOption[];
  multiSelect: boolean;
}

export type Answers = string[][];

export interface PendingQuestion {
  id: string;
  questions: Question[];
  sessionId: string;
  toolId: string;
  claimed: boolean;
  restored: boolean;
  onAnswer: (answers: Answers | null) => void;
}

export const SKIPPED_TEXT = "The user skipped the question and asked you to decide. Continue on your own judgment; do not re-ask.";

type Parsed = { ok: true; questions: Question[] } | { ok: false; error: string };

function readOption(raw: unknown): QuestionOption | null {
  if (typeof raw === "string") return raw.trim() ? { label: raw.trim() } : null;
  if (!raw || typeof raw !== "object") return null;
  const o = raw as Record<string, unknown>;
  if (typeof o.label !== "string" || !o.label.trim()) return null;
  return typeof o.description === "string" ? { label: o.label.trim(), description: o.description } : { label: o.label.trim() };
}

export function parseQuestions(raw: unknown): Parsed {
  let value = raw;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return { ok: false, error: "questions is not valid JSON" };
    }
  }
  const list = Array.isArray(value) ? value : value === undefined || value === null ? [] : [value];
  if (list.length === 0) return { ok: false, error: "questions needs at least one question" };
  const questions: Question[] = [];
  for (const item of list) {
    if (!item || typeof item !== "object" || Array.isArray(item)) return { ok: false, error: "every question must be an object" };
    const q = item as Record<string, unknown>;
    if (typeof q.question !== "string" || !q.question.trim()) return { ok: false, error: "every question needs a question text" };
    const options = (Array.isArray(q.options) ? q.options : []).map(readOption).filter((o): o is QuestionOption => o !== null);
    if (options.length < 2) return { ok: false, error: `"${q.question}" needs at least two options` };
    questions.push({ question: q.question, options, multiSelect: q.multiSelect === true || q.multi_select === true });
  }
  return { ok: true, questions };
}

export function answerText(questions: readonly Question[], answers: Answers): string {
  return questions
    .map((q, i) => {
      const chosen = answers[i] ?? [];
      return `${q.question}\n→ ${chosen.length > 0 ? chosen.join(", ") : "(no selection)"}`;
    })
    .join("\n\n");
}

export class QuestionQueue {
  private entries: PendingQuestion[] = [];
  private listeners = new Set<(first: PendingQuestion | null) => void>();
  private seq = 0;

  // Resolves with one list of chosen labels per question, or null when skipped or cancelled.
  ask(questions: Question[], signal: AbortSignal | null | undefined, sessionId: string, toolId: string): Promise<Answers | null> {
    if (signal?.aborted) return Promise.resolve(null);
    return new Promise((resolve) => {
      const onAbort = () => this.cancel(entry.id);
      const entry = this.add(questions, sessionId, toolId, false, (answers) => {
        signal?.removeEventListener("abort", onAbort);
        resolve(answers);
      });
      signal?.addEventListener("abort", onAbort, { once: true });
    });
  }

  // A question of a run that ended with the application; answering it continues that run.
  restore(questions: Question[], sessionId: string, toolId: string, onAnswer: (answers: Answers | null) => void): string {
    return this.add(questions, sessionId, toolId, true, onAnswer).id;
  }

  answer(answers: Answers | null, id: string): boolean {
    return this.settle(id, answers);
  }

  cancel(id: string): boolean {
    return this.settle(id, null);
  }

  claim(id: string): boolean {
    const entry = this.entries.find((e) => e.id === id);
    if (!entry) return false;
    entry.claimed = true;
    this.notify();
    return true;
  }

  dropRestored(sessionId: string): void {
    const before = this.entries.length;
    this.entries = this.entries.filter((e) => !(e.restored && e.sessionId === sessionId));
    if (this.entries.length !== before) this.notify();
  }

  pending(sessionId?: string): PendingQuestion[] {
    return this.entries.filter((e) => sessionId === undefined || e.sessionId === sessionId);
  }

  snapshot(): PendingQuestion | null {
    return this.entries[0] ?? null;
  }

  subscribe(listener: (first: PendingQuestion | null) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private add(questions: Question[], sessionId: string, toolId: string, restored: boolean, onAnswer: (a: Answers | null) => void): PendingQuestion {
    const entry: PendingQuestion = { id: `ask-${Date.now()}-${++this.seq}`, questions, sessionId, toolId, claimed: false, restored, onAnswer };
    this.entries.push(entry);
    this.notify();
    return entry;
  }

  private settle(id: string, answers: Answers | null): boolean {
    const at = this.entries.findIndex((e) => e.id === id);
    if (at < 0) return false;
    const [entry] = this.entries.splice(at, 1);
    entry.onAnswer(answers);
    this.notify();
    return true;
  }

  private notify(): void {
    const first = this.snapshot();
    for (const l of [...this.listeners]) l(first);
  }
}

// ---- questions that survive a restart ----

// What is stored of an interrupted run's last assistant message: its tool records and the
// resume state of its checkpoint.
export interface StoredRunState {
  sessionId: string;
  agentTools?: Array<{ id: string; name: string; status?: string; args?: Record<string, unknown> }>;
  resumeTail?: Array<{ role: string; tool_calls?: Array<{ id: string }>; tool_call_id?: string }>;
}

export interface OpenQuestion {
  sessionId: string;
  toolId: string;
  questions: Question[];
}

// The running question call that the checkpoint can still take a result for.
export function openQuestionOf(state: StoredRunState): OpenQuestion | null {
  const call = [...(state.agentTools ?? [])].reverse().find((t) => t.name === "ask_user_question" && t.status === "running");
  if (!call) return null;
  const tail = state.resumeTail ?? [];
  const asked = tail.some((m) => m.role === "assistant" && (m.tool_calls ?? []).some((c) => c.id === call.id));
  const answered = tail.some((m) => m.role === "tool" && m.tool_call_id === call.id);
  if (!asked || answered) return null;
  const parsed = parseQuestions(call.args?.questions);
  return parsed.ok ? { sessionId: state.sessionId, toolId: call.id, questions: parsed.questions } : null;
}

export interface QuestionResume {
  // The last stored assistant message of each conversation whose run was interrupted.
  interruptedRuns(): Promise<StoredRunState[]>;
  // Continues the run with the answer as the call's result; false when it could not start.
  continueWith(open: OpenQuestion, result: { ok: true; content: string; meta: Record<string, unknown> }): Promise<boolean>;
  // Whether the question is still the last open one of its conversation.
  stillOpen(open: OpenQuestion): Promise<boolean>;
}

export function questionResult(questions: Question[], answers: Answers | null): { ok: true; content: string; meta: Record<string, unknown> } {
  if (answers === null) return { ok: true, content: SKIPPED_TEXT, meta: { questions, answered: false } };
  return { ok: true, content: answerText(questions, answers), meta: { questions, answers, answered: true } };
}

export async function restorePendingQuestions(queue: QuestionQueue, resume: QuestionResume): Promise<number> {
  let restored = 0;
  const put = (open: OpenQuestion) => {
    queue.restore(open.questions, open.sessionId, open.toolId, (answers) => {
      void resume
        .continueWith(open, questionResult(open.questions, answers))
        .catch(() => false)
        .then(async (started) => {
          if (!started && (await resume.stillOpen(open).catch(() => false))) put(open);
        });
    });
  };
  for (const state of await resume.interruptedRuns()) {
    const open = openQuestionOf(state);
    if (!open) continue;
    put(open);
    restored++;
  }
  return restored;
}

// ---- the ask_user_question tool ----

export interface QuestionCallContext {
  sessionId: string;
  toolCallId: string;
  signal?: AbortSignal;
}

// Waits in the queue for the user's answer; a skip asks the model to decide on its own.
export function askUserQuestionHandler(queue: QuestionQueue) {
  return async (args: Record<string, unknown>, ctx: QuestionCallContext) => {
    const parsed = parseQuestions(args.questions);
    if (!parsed.ok) return { ok: false, content: parsed.error, error: parsed.error };
    const answers = await queue.ask(parsed.questions, ctx.signal, ctx.sessionId, ctx.toolCallId);
    if (ctx.signal?.aborted) return { ok: false, content: "Cancelled", error: "aborted" };
    return questionResult(parsed.questions, answers);
  };
}
