// The pages the visualize tool drew in a conversation: every finished call whose record holds
// the page's HTML is a version, numbered in order; consecutive versions with the same title
// form one page.
import type { ChatMessage } from "../../agent/chat/types";
import { toolCalls } from "../../conversation/segments";

export interface VisualVersion {
  // 1-based over the conversation.
  n: number;
  callId: string;
  title: string;
  html: string;
  // The index of its page, and its place and count there.
  page: number;
}

export function visualVersions(messages: readonly ChatMessage[]): VisualVersion[] {
  const out: VisualVersion[] = [];
  let page = -1;
  for (const message of messages) {
    if (message.role !== "assistant") continue;
    for (const call of toolCalls(message)) {
      if (call.name !== "visualize" || call.status !== "done") continue;
      const html = call.meta?.html;
      if (typeof html !== "string" || html === "") continue;
      const given = call.meta?.title ?? call.args?.title;
      const title = typeof given === "string" ? given : "";
      if (out.length === 0 || out[out.length - 1]!.title !== title) page++;
      out.push({ n: out.length + 1, callId: call.id, title, html, page });
    }
  }
  return out;
}

// The versions of the page that `version` belongs to.
export function pageOf(versions: readonly VisualVersion[], version: VisualVersion): VisualVersion[] {
  return versions.filter((v) => v.page === version.page);
}
