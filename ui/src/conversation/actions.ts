// The screen's actions on one conversation, turned into chat-store calls with the turn
// context that applies: send (queued or interjected while a turn runs, after a running stop,
// with an automatic compaction first near a full context), compact, retry, continue, rewind.
import type { ChatStore } from "../agent/chat/chat_store";
import type { SendRequest, TurnContext } from "../agent/chat/types";
import { t } from "../i18n";
import { contextUsage, needsAutoCompact } from "./context_usage";

export type MidTurnMode = "queue" | "interject";
export type Notice = { tone: "info" | "warning" | "error"; text: string };

export interface ConversationServices {
  chat: ChatStore;
  // The turn context for the conversation's next turn; null when no model is chosen.
  turnContext(conversationId: string): TurnContext | null;
  // The model's context window, when known.
  contextLimit?(conversationId: string): number;
  // The setting `midTurnSend`.
  midTurnSend?(): MidTurnMode;
  notify?(notice: Notice): void;
}

export type SendOutcome = "sent" | "queued" | "interjected" | "waiting" | "no-model" | "refused";

export const COMPACT_COMMAND = "/compact";

export class ConversationActions {
  constructor(
    private readonly services: ConversationServices,
    readonly conversationId: string,
  ) {}

  private get chat(): ChatStore {
    return this.services.chat;
  }

  private notify(tone: Notice["tone"], key: string, values?: Record<string, unknown>): void {
    this.services.notify?.({ tone, text: t(key, values) });
  }

  private context(): TurnContext | null {
    const ctx = this.services.turnContext(this.conversationId);
    if (!ctx || !ctx.model) {
      this.notify("warning", "chat:screen.chooseModel");
      return null;
    }
    return ctx;
  }

  // Resolves once no turn runs in the conversation (a turn that is still starting counts).
  private idle(): Promise<void> {
    const id = this.conversationId;
    return new Promise((resolve) => {
      if (!this.chat.isBusy(id)) return resolve();
      const stop = this.chat.state.subscribe((s) => {
        if (s.busy[id]) return;
        stop();
        resolve();
      });
    });
  }

  private stopping(): boolean {
    return this.chat.state.get().stopping[this.conversationId] === true;
  }

  async send(request: SendRequest, mode?: MidTurnMode): Promise<SendOutcome> {
    const ctx = this.context();
    if (!ctx) return "no-model";
    const id = this.conversationId;
    if (this.stopping()) {
      this.notify("info", "chat:screen.willSendAfterStop");
      this.chat.runAfterStop(id, () => this.send(request, mode).then(() => undefined));
      return "waiting";
    }
    if (this.chat.isBusy(id)) {
      const chosen = mode ?? this.services.midTurnSend?.() ?? "queue";
      if (chosen === "queue") {
        this.chat.enqueue(id, request, ctx);
        return "queued";
      }
      if (this.chat.interject(id, request.question ?? "")) return "interjected";
      // The turn ended meanwhile (or has not started yet): the text goes as a new turn.
      await this.idle();
    }
    const limit = this.services.contextLimit?.(id) ?? 0;
    if (needsAutoCompact(contextUsage(this.chat.messages(id), limit))) {
      await this.chat.send(id, { question: COMPACT_COMMAND }, { ...ctx, compaction: true, automatic: true });
      await this.idle();
    }
    return (await this.chat.send(id, request, ctx)) ? "sent" : "refused";
  }

  async compact(instructions = ""): Promise<SendOutcome> {
    const ctx = this.context();
    if (!ctx) return "no-model";
    const id = this.conversationId;
    if (this.chat.isBusy(id)) {
      this.notify("warning", "chat:screen.compactWhileRunning");
      return "refused";
    }
    if (this.chat.messages(id).length === 0) {
      this.chat.showCompactNotice(id, { kind: "empty" });
      return "refused";
    }
    const text = instructions.trim() ? `${COMPACT_COMMAND} ${instructions.trim()}` : COMPACT_COMMAND;
    return (await this.chat.send(id, { question: text }, { ...ctx, compaction: true })) ? "sent" : "refused";
  }

  private afterStop(waitKey: string, work: () => Promise<unknown>): void {
    if (this.stopping()) {
      this.notify("info", waitKey);
      this.chat.runAfterStop(this.conversationId, () => work().then(() => undefined));
      return;
    }
    void work();
  }

  retry(): void {
    const ctx = this.context();
    if (!ctx) return;
    this.afterStop("chat:screen.willRetryAfterStop", () => this.chat.regenerate(this.conversationId, ctx));
  }

  continueTurn(mode: "continue" | "wrapUp" | "compact" = "continue"): void {
    this.afterStop("chat:screen.willContinueAfterStop", () => this.chat.continueRun(this.conversationId, { mode }));
  }

  stop(): boolean {
    return this.chat.stop(this.conversationId);
  }

  // Answers the question text for the composer, or null when the rewind failed.
  async rewind(userKey: string): Promise<string | null> {
    const text = await this.chat.rewindTo(this.conversationId, userKey);
    if (text === null) this.notify("error", "chat:screen.rewindFailed", { reason: t("chat:screen.rewindUnknown") });
    return text;
  }

  removePair(userKey: string): Promise<boolean> {
    return this.chat.removePair(this.conversationId, userKey);
  }
}

// The composer text for a quote: "> " before every line, then a blank line.
export function quoteText(text: string): string {
  return `${text.split("\n").map((line) => `> ${line}`).join("\n")}\n\n`;
}
