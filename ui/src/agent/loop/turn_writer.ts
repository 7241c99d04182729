// The one way a turn's draft leaves the loop: updates to the caller, paced by frame while a
// reply streams, and the message's checkpoint writes. The loop is the only writer of its
// message while it runs: live changes are stored paced, step boundaries are stored at once
// and awaited, so the stored row is always a draft this writer handed on.
import { t } from "../../i18n";
import { snapshotDraft } from "./turn_draft";
import { errorText } from "./turn_state";
import type { Checkpoint, LoopServices, RunOptions, TurnDraft } from "./types";

export const STREAM_FRAME_MS = 16;

// A checkpoint write that failed: the run ends as failed with this message.
export class CheckpointError extends Error {}

export class TurnWriter {
  private frameTimer: ReturnType<typeof setTimeout> | null = null;
  // While a reply streams, the resume state the draft carries is the last checkpoint plus what
  // the reply has written so far, so that a run killed mid-answer continues that answer
  // instead of starting it over.
  private liveResume: (() => Checkpoint) | null = null;
  // Live changes are stored until the run settles; after that only its final writes are.
  private live = true;

  constructor(
    private readonly draft: TurnDraft,
    private readonly onUpdate: RunOptions["onUpdate"],
    private readonly services: Pick<LoopServices, "checkpoint" | "checkpointSoon">,
  ) {}

  // Hands the draft on at once, with what a pending frame had gathered, and stores it paced.
  publish(): void {
    const snapshot = this.hand();
    if (this.live) this.services.checkpointSoon?.(snapshot);
  }

  // Deltas come faster than a screen shows them: one update a frame carries all of them.
  publishSoon(): void {
    if (this.frameTimer === null) this.frameTimer = setTimeout(() => this.publish(), STREAM_FRAME_MS);
  }

  // Hands on what a pending frame holds, if any.
  flushFrame(): void {
    if (this.frameTimer !== null) this.publish();
  }

  streaming(resume: () => Checkpoint): void {
    this.liveResume = resume;
  }

  streamEnded(): void {
    this.liveResume = null;
  }

  // No more live stores: the run's last writes follow, each awaited.
  settle(): void {
    this.live = false;
    this.liveResume = null;
  }

  // Stores the draft with this checkpoint as its resume state, awaited.
  async save(cp: Checkpoint): Promise<void> {
    this.liveResume = null;
    this.draft.process.resume = cp;
    await this.store();
  }

  // Stores the finished answer, whose run needs no resume state.
  async saveAnswer(): Promise<void> {
    this.liveResume = null;
    delete this.draft.process.resume;
    await this.store();
  }

  private async store(): Promise<void> {
    const snapshot = this.hand();
    try {
      await this.services.checkpoint(snapshot);
    } catch (err) {
      throw new CheckpointError(t("runtime:error.checkpointFailed", { reason: errorText(err) }));
    }
  }

  private hand(): TurnDraft {
    if (this.frameTimer !== null) {
      clearTimeout(this.frameTimer);
      this.frameTimer = null;
    }
    if (this.liveResume) this.draft.process.resume = this.liveResume();
    const snapshot = snapshotDraft(this.draft);
    this.onUpdate(snapshot);
    return snapshot;
  }
}
