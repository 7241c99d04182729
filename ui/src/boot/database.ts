// The local conversation database is opened by the native side on a thread of its own, so the
// request goes out as soon as the page starts; the main module waits for the answer at its own
// step of the start-up order, and the texts and the main module's code load meanwhile.
import { platform } from "../platform/adapter";

export const CONVERSATION_DB = "sqlite:vek-agent.db";

// The outcome of the open: null once open, else the failure (kept, not thrown, so that no
// rejection goes unhandled while nobody waits for it yet).
let opening: Promise<unknown> | null = null;

export function startDatabaseOpen(): void {
  if (opening || platform().kind !== "native") return;
  opening = platform()
    .sql.load(CONVERSATION_DB)
    .then(
      () => null,
      (err: unknown) => err ?? new Error("the database did not open"),
    );
}

// Settles once the database is open; rejects with the failure of the open.
export async function databaseOpened(): Promise<void> {
  if (platform().kind !== "native") return;
  startDatabaseOpen();
  const failure = await opening;
  if (failure !== null) throw failure;
}
