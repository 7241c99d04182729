// What a terminal view needs of the native side: attach and read, input and size, the
// "pty-data" events, and whether events reach this page at all (they do not while controlling
// another computer, where reads are the only source).
import { listen } from "../../platform/bridge";
import { ptyAttach, ptyRead, ptyResize, ptyWrite } from "../../platform/native";
import { isLocalCall } from "../../platform/native_call";
import { bytesOfBase64, type PtyDataEvent, type PtyLink } from "./pty_follow";

export interface TerminalIo {
  link: PtyLink;
  write(runId: string, base64: string): Promise<unknown>;
  resize(runId: string, cols: number, rows: number): Promise<unknown>;
  onData(handler: (ev: PtyDataEvent) => void): () => void;
  hasEvents(): boolean;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
const finishedOf = (r: Record<string, unknown>) => r.status === "exited" || r.status === "failed" || r.finished === true;

export function dataEvent(payload: unknown): PtyDataEvent | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  const seq = num(p.seq);
  if (typeof p.runId !== "string" || seq === null) return null;
  return { runId: p.runId, seq, data: bytesOfBase64(p.data), skipped: num(p.skipped) ?? 0 };
}

export const nativeTerminalIo: TerminalIo = {
  link: {
    attach: async (runId) => {
      const r = (await ptyAttach(runId)) as unknown as Record<string, unknown>;
      return {
        snapshot: bytesOfBase64(r.snapshot),
        seq: num(r.seq) ?? 0,
        cols: num(r.cols),
        rows: num(r.rows),
        title: typeof r.title === "string" ? r.title : "",
        finished: finishedOf(r),
        exitCode: num(r.exitCode),
      };
    },
    read: async (runId, since) => {
      const r = (await ptyRead(runId, since)) as unknown as Record<string, unknown>;
      return { data: bytesOfBase64(r.data), seq: num(r.seq) ?? since, reset: r.reset === true, finished: finishedOf(r), exitCode: num(r.exitCode) };
    },
  },
  write: (runId, base64) => ptyWrite(runId, base64),
  resize: (runId, cols, rows) => ptyResize(runId, cols, rows),
  onData: (handler) =>
    listen("pty-data", (payload) => {
      const ev = dataEvent(payload);
      if (ev) handler(ev);
    }),
  hasEvents: () => isLocalCall(),
};
