// The composer's insert channel: other parts of the interface (a quoted reply, a file link)
// append text to the composer that is on screen; each insert carries a nonce.
import { createStore } from "../stores/store";

export interface ComposerInsert {
  text: string;
  nonce: number;
}

export const composerInserts = createStore<{ last: ComposerInsert | null }>({ last: null });
let nonce = 0;

export function insertIntoComposer(text: string): void {
  composerInserts.set({ last: { text, nonce: ++nonce } });
}
