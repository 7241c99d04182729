// Clicking a desktop notification brings the window forward (the native side) and opens what
// it was about: the conversation named in its `extra`.
import { useEffect } from "react";
import { onActivated } from "../../platform/notifications";
import { navigate } from "../../router/router";

export const CONVERSATION_KEY = "conversationId";

export function openActivatedNotification(extra: Record<string, string>, go: (path: string) => void): void {
  const id = extra[CONVERSATION_KEY];
  if (typeof id === "string" && id) go(`/chat/${encodeURIComponent(id)}`);
}

export function NotificationHost() {
  useEffect(() => onActivated((extra) => openActivatedNotification(extra, (path) => navigate(path))), []);
  return null;
}
