// Selections of the chat store that re-render only what changed: the list reads the message
// keys (the same array while no message comes or goes), a row reads its own message.
import { useCallback, useRef, useSyncExternalStore } from "react";
import type { ChatState, ChatStore } from "../agent/chat/chat_store";
import type { ChatMessage } from "../agent/chat/types";

const EMPTY: ChatMessage[] = [];
const byKeyCache = new WeakMap<ChatMessage[], Map<string, ChatMessage>>();

function messagesOf(s: ChatState, id: string): ChatMessage[] {
  return s.bySession[id] ?? EMPTY;
}

export function messageByKey(list: ChatMessage[], key: string): ChatMessage | undefined {
  let index = byKeyCache.get(list);
  if (!index) {
    index = new Map(list.map((m) => [m.key, m]));
    byKeyCache.set(list, index);
  }
  return index.get(key);
}

function sameKeys(a: readonly string[], list: readonly ChatMessage[]): boolean {
  if (a.length !== list.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== list[i]!.key) return false;
  return true;
}

export function useChatSelect<T>(chat: ChatStore, select: (s: ChatState) => T): T {
  const subscribe = useCallback((cb: () => void) => chat.state.subscribe(() => cb()), [chat]);
  return useSyncExternalStore(subscribe, () => select(chat.state.get()));
}

export function useMessageKeys(chat: ChatStore, id: string): readonly string[] {
  const cache = useRef<{ id: string; list: ChatMessage[]; keys: string[] } | null>(null);
  return useChatSelect(chat, (s) => {
    const list = messagesOf(s, id);
    const c = cache.current;
    if (c && c.id === id && (c.list === list || sameKeys(c.keys, list))) {
      c.list = list;
      return c.keys;
    }
    const keys = list.map((m) => m.key);
    cache.current = { id, list, keys };
    return keys;
  });
}

export function useMessage(chat: ChatStore, id: string, key: string): ChatMessage | undefined {
  return useChatSelect(chat, (s) => messageByKey(messagesOf(s, id), key));
}
