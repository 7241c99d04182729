// The signal that makes every conversation render all its messages (before find-in-page and
// printing, which only see mounted nodes), with a count of holders that still need it, and
// the name of the event that marks user scrolling.
export const MOUNT_ALL_MESSAGES_EVENT = "vek-agent:mount-all-messages";
export const SCROLL_INTENT_EVENT = "chat:scroll-intent";

let holders = 0;

// Asks every conversation to mount all messages; the returned function releases the hold
// (once, however often it is called).
export function requestMountAllMessages(target: EventTarget = window): () => void {
  holders++;
  target.dispatchEvent(new Event(MOUNT_ALL_MESSAGES_EVENT));
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holders--;
  };
}

// True while a find-in-page or print still holds the request; a conversation that mounts
// during that time renders everything from the start.
export function mountAllMessagesActive(): boolean {
  return holders > 0;
}

export function onMountAllMessages(handler: () => void, target: EventTarget = window): () => void {
  target.addEventListener(MOUNT_ALL_MESSAGES_EVENT, handler);
  return () => target.removeEventListener(MOUNT_ALL_MESSAGES_EVENT, handler);
}
