// `visualize`: one live page per conversation, shown in the preview pane beside the chat. Each
// call edits the page by ids (steps and sections replace in place, are inserted, or removed) or
// starts a new one; the rendered HTML goes in the result's meta, where the pane reads it.
import { failure, type ToolHandler, type ToolResult } from "../pipeline";
import { text } from "./context";

const TITLE_MAX = 120;
const PAGE_MAX_CHARS = 400_000;
const KB = 1024;
const STATUSES = ["working", "done", "blocked", "decide"] as const;
const STEP_STATES = ["todo", "doing", "done", "blocked", "error"] as const;
const SECTION_KINDS = ["figure", "section", "next", "note"] as const;
const TONES = ["ok", "warn", "bad", "info", "focus", "muted"] as const;

interface Fact {
  value: string;
  label: string;
  tone: string;
}

interface Step {
  id: string;
  title: string;
  state: string;
  result: string;
  detail: string;
}

interface Section {
  id: string;
  kind: string;
  heading: string;
  html: string;
}

interface Page {
  title: string;
  version: number;
  page: number;
  status: string;
  lede: string;
  facts: Fact[];
  progress: Step[];
  sections: Section[];
  head: string;
  bare: boolean;
}

// The pages of each conversation for the life of the interface.
export class VisualPages {
  private pages = new Map<string, Page>();
  private counts = new Map<string, number>();

  get(sessionId: string): Page | undefined {
    return this.pages.get(sessionId);
  }

  set(sessionId: string, page: Page): void {
    this.pages.set(sessionId, page);
  }

  nextPageNumber(sessionId: string): number {
    const n = (this.counts.get(sessionId) ?? 0) + 1;
    this.counts.set(sessionId, n);
    return n;
  }
}

export const appVisualPages = new VisualPages();

const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
const pick = <T extends string>(v: unknown, allowed: readonly T[], fallback: T): T => ((allowed as readonly unknown[]).includes(v) ? (v as T) : fallback);

interface Edit<T extends { id: string }> {
  item: Partial<T> & { id?: string };
  before: string;
  remove: boolean;
}

function edits<T extends { id: string }>(raw: unknown): Array<Edit<T>> {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((x): x is Record<string, unknown> => !!x && typeof x === "object")
    .map((x) => ({ item: x as Partial<T> & { id?: string }, before: text(x.before).trim(), remove: x.remove === true }));
}

interface MergeOutcome {
  changed: number;
  skipped: string[];
  assigned: string[];
}

// Merges edits into a list by id: the same id replaces in place, a new id goes before
// `before` (else at the end), `remove` deletes; items sent without an id get one.
function mergeById<T extends { id: string }>(list: T[], changes: Array<Edit<T>>, build: (item: Partial<T>, old?: T) => T, prefix: string): MergeOutcome {
  const out: MergeOutcome = { changed: 0, skipped: [], assigned: [] };
  for (const e of changes) {
    let id = typeof e.item.id === "string" ? e.item.id.trim() : "";
    const at = id ? list.findIndex((x) => x.id === id) : -1;
    if (e.remove) {
      if (at < 0) out.skipped.push(`remove of unknown ${prefix} "${id}"`);
      else {
        list.splice(at, 1);
        out.changed++;
      }
      continue;
    }
    if (at >= 0) {
      list[at] = build(e.item, list[at]);
      out.changed++;
      continue;
    }
    if (!id) {
      let n = list.length + 1;
      while (list.some((x) => x.id === `${prefix}${n}`)) n++;
      id = `${prefix}${n}`;
      out.assigned.push(id);
    }
    const made = build({ ...e.item, id } as Partial<T>);
    const beforeAt = e.before ? list.findIndex((x) => x.id === e.before) : -1;
    if (e.before && beforeAt < 0) out.skipped.push(`"before" names unknown ${prefix} "${e.before}"; ${id} was added at the end`);
    if (beforeAt >= 0) list.splice(beforeAt, 0, made);
    else list.push(made);
    out.changed++;
  }
  return out;
}

const buildStep = (item: Partial<Step>, old?: Step): Step => ({
  id: item.id ?? old!.id,
  title: typeof item.title === "string" ? item.title : old?.title ?? "",
  state: pick(item.state, STEP_STATES, (old?.state as (typeof STEP_STATES)[number]) ?? "todo"),
  result: typeof item.result === "string" ? item.result : old?.result ?? "",
  detail: typeof item.detail === "string" ? item.detail : old?.detail ?? "",
});

const buildSection = (item: Partial<Section>, old?: Section): Section => ({
  id: item.id ?? old!.id,
  kind: pick(item.kind, SECTION_KINDS, (old?.kind as (typeof SECTION_KINDS)[number]) ?? "section"),
  heading: typeof item.heading === "string" ? item.heading : old?.heading ?? "",
  html: typeof item.html === "string" ? item.html : old?.html ?? "",
});

function renderPage(p: Page): string {
  const body: string[] = [];
  if (!p.bare) body.push(`<header data-status="${esc(p.status)}"><h1>${esc(p.title)}</h1><span class="va-status">${esc(p.status)}</span></header>`);
  if (p.lede) body.push(`<p class="va-lede">${esc(p.lede)}</p>`);
  if (p.facts.length > 0) {
    body.push(`<dl class="va-facts">${p.facts.map((f) => `<div data-tone="${esc(f.tone)}"><dt>${esc(f.label)}</dt><dd>${esc(f.value)}</dd></div>`).join("")}</dl>`);
  }
  if (p.progress.length > 0) {
    const items = p.progress.map((s) => `<li data-id="${esc(s.id)}" data-state="${esc(s.state)}"><strong>${esc(s.title)}</strong>${s.result ? ` — ${esc(s.result)}` : ""}${s.detail ? `<p>${esc(s.detail)}</p>` : ""}</li>`);
    body.push(`<ol class="va-progress">${items.join("")}</ol>`);
  }
  for (const s of p.sections) body.push(`<section data-id="${esc(s.id)}" data-kind="${esc(s.kind)}">${s.heading ? `<h2>${esc(s.heading)}</h2>` : ""}${s.html}</section>`);
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${esc(p.title)}</title>${p.head}</head><body>${body.join("\n")}</body></html>`;
}

function outline(p: Page): string {
  const lines = [`Outline: "${p.title}" (${p.status})`];
  if (p.progress.length > 0) lines.push(`  progress: ${p.progress.map((s) => `${s.id} [${s.state}]`).join(", ")}`);
  if (p.sections.length > 0) lines.push(`  sections: ${p.sections.map((s) => `${s.id} (${s.kind}${s.heading ? `: ${s.heading}` : ""})`).join(", ")}`);
  return lines.join("\n");
}

function facts(raw: unknown): Fact[] | null {
  if (!Array.isArray(raw)) return null;
  return raw
    .filter((x): x is Record<string, unknown> => !!x && typeof x === "object")
    .map((x) => ({ value: text(x.value), label: text(x.label), tone: pick(x.tone, TONES, "info") }));
}

export function visualizeTool(pages: VisualPages = appVisualPages): ToolHandler {
  return async (args, ctx): Promise<ToolResult> => {
    const title = text(args.title).trim();
    if (title.length > TITLE_MAX) return failure(`title is ${title.length} characters; keep it to ${TITLE_MAX}.`, "invalid_args");
    const current = pages.get(ctx.sessionId);
    const fresh = !current || args.restart === true || (title !== "" && title !== current.title);
    if (fresh && !title) return failure("A new page needs a title.", "invalid_args");
    const page: Page = fresh
      ? { title, version: 0, page: pages.nextPageNumber(ctx.sessionId), status: "working", lede: "", facts: [], progress: [], sections: [], head: "", bare: false }
      : { ...current!, facts: [...current!.facts], progress: [...current!.progress], sections: [...current!.sections] };
    const changes: string[] = [];
    if (typeof args.status === "string" && args.status !== page.status) {
      page.status = pick(args.status, STATUSES, "working");
      changes.push(`status ${page.status}`);
    }
    if (typeof args.lede === "string" && args.lede !== page.lede) {
      page.lede = args.lede;
      changes.push("lede");
    }
    const newFacts = facts(args.facts);
    if (newFacts) {
      page.facts = newFacts;
      changes.push(`${newFacts.length} facts`);
    }
    if (typeof args.head === "string" && args.head !== page.head) {
      page.head = args.head;
      changes.push("head");
    }
    if (typeof args.bare === "boolean" && args.bare !== page.bare) {
      page.bare = args.bare;
      changes.push(args.bare ? "bare page" : "framed page");
    }
    const steps = mergeById(page.progress, edits<Step>(args.progress), buildStep, "step");
    const sections = mergeById(page.sections, edits<Section>(args.sections), buildSection, "section");
    if (steps.changed > 0) changes.push(`${steps.changed} step change(s)`);
    if (sections.changed > 0) changes.push(`${sections.changed} section change(s)`);
    const skipped = [...steps.skipped, ...sections.skipped];
    if (!fresh && changes.length === 0) {
      return failure(`Nothing changed on the page.${skipped.length ? ` Skipped: ${skipped.join("; ")}.` : ""} Send the parts to change, by their ids.`, "edit_failed");
    }
    if (!page.lede && page.facts.length === 0 && page.progress.length === 0 && page.sections.length === 0) {
      return failure("The page would be empty: give it a lede, facts, progress steps or sections.", "edit_failed");
    }
    const html = renderPage(page);
    if (html.length > PAGE_MAX_CHARS) return failure(`The page would be ${html.length} characters, above the limit of ${PAGE_MAX_CHARS}. Shorten sections or split the content.`, "too_large");
    page.version = (fresh ? 0 : page.version) + 1;
    pages.set(ctx.sessionId, page);
    const kb = Math.max(1, Math.round(html.length / KB));
    const lines = [`Visual v${page.version} "${page.title}" is showing in the user's preview pane (${kb} KB; ${fresh ? "new page" : changes.join(", ")}). The user sees it rendered; do not repeat the HTML in your reply.`];
    const assigned = [...steps.assigned, ...sections.assigned];
    if (assigned.length > 0) lines.push(`Ids given to parts sent without one: ${assigned.join(", ")}; use them to edit those parts.`);
    if (skipped.length > 0) lines.push(`Skipped: ${skipped.join("; ")}.`);
    if (page.status === "done") lines.push("Final check: the lede states the outcome, every step is done or explained, and the next steps are named.");
    lines.push(outline(page));
    return { ok: true, content: lines.join("\n"), meta: { version: page.version, title: page.title, bytes: html.length, mode: fresh ? "full" : "edit", html, page: page.page } };
  };
}
