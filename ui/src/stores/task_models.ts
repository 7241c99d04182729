// Which model an internal task (exploring, compaction, the GUI driver …) runs on, from the
// task's choice in the settings, the conversation's model and the catalogue of each group.
import type { TaskModelChoice } from "./settings";

export interface CatalogueModel {
  id: string;
  hidden?: boolean;
  deprecated?: boolean;
  usable?: boolean;
  tools?: boolean;
  context?: number;
  inputPrice?: number;
}

export interface ModelRef {
  model: string;
  group: string;
}

const BILLION = 1e9;
const CODE_NAMES = ["code", "codex", "claude", "gpt-5", "sonnet", "opus"];

function score(prefer: "agent-flagship" | "fast-cheap" | "code", m: CatalogueModel): number | null {
  const context = m.context ?? 0;
  if (prefer === "agent-flagship") return (m.tools ? BILLION : 0) + context;
  if (prefer === "fast-cheap") return m.inputPrice && m.inputPrice > 0 ? 1e6 / m.inputPrice : null;
  const name = m.id.toLowerCase();
  return context + (CODE_NAMES.some((n) => name.includes(n)) ? BILLION : 0);
}

export function resolveTaskModel(
  choice: TaskModelChoice | undefined,
  conversation: ModelRef,
  catalogue: (group: string) => CatalogueModel[],
): ModelRef {
  if (!choice || choice.kind === "current") return conversation;
  if (choice.kind === "fixed") {
    const group = choice.groupCode || conversation.group;
    const listed = catalogue(group).some((m) => m.id === choice.model);
    return listed ? { model: choice.model, group } : conversation;
  }
  let best: { m: CatalogueModel; s: number } | null = null;
  for (const m of catalogue(conversation.group)) {
    if (m.hidden || m.deprecated || m.usable === false) continue;
    const s = score(choice.prefer, m);
    if (s === null) continue;
    if (!best || s > best.s) best = { m, s };
  }
  return best ? { model: best.m.id, group: conversation.group } : conversation;
}
