// `save_skill` and `import_skill`: the agent writes a skill of its own (into the user's skills
// folder, or into the workspace's project skills) or installs one from a folder, GitHub, npm
// or an address. Both change how later turns behave, so each install passes the approval gate
// with the exact manual and files the user is shown.
import type { Approvals } from "../approvals";
import { failure, type ToolHandler, type ToolResult, type ToolRunContext } from "../pipeline";
import { isBundledSkillId, isRetiredSkillId } from "../skills/catalogue";
import type { Discovery, SkillCandidate, SkillsManager } from "../skills/manager";
import { checkSkillFiles, skillReviewText, type SkillExtraFile } from "../skills/skill_files";
import { writeSkillMd, type SkillFrontmatter } from "../skills/skill_md";
import { PROJECT_SKILL_FOLDERS } from "../skills/project_skills";
import { errorText, text, trimSlash } from "./context";

const SKILL_NAME = /^[a-z0-9][a-z0-9-]{1,63}$/;
const SKILL_KIND = "install_skill";
const KB = 1024;

export interface SkillToolDeps {
  approvals: Approvals;
  skills: () => SkillsManager;
  // Writes a project skill's file (absolute path) into the workspace.
  writeProjectFile: (path: string, content: string) => Promise<void>;
  // Fires the ConfigChange hook event "skills".
  configChange: (message: string, root?: string) => void;
}

// Blanks and underscores become hyphens; the result is lower case.
export function foldSkillName(raw: string): string {
  return raw.trim().toLowerCase().replace(/[\s_]+/g, "-");
}

function readFiles(raw: unknown): { ok: true; files: SkillExtraFile[] } | { ok: false; message: string } {
  if (raw === undefined || raw === null) return { ok: true, files: [] };
  if (!Array.isArray(raw)) return { ok: false, message: "files must be an array of {path, content} objects." };
  const files: SkillExtraFile[] = [];
  for (const f of raw) {
    if (!f || typeof f !== "object") return { ok: false, message: "Each file needs a text `path` and a text `content`." };
    const { path, content } = f as { path?: unknown; content?: unknown };
    files.push({ path: typeof path === "string" ? path.trim() : (path as string), content: content as string });
  }
  return { ok: true, files };
}

// Every shipped file must be one the body points the reader at.
function unnamedFiles(body: string, files: readonly SkillExtraFile[]): string[] {
  return files.filter((f) => !body.includes(f.path)).map((f) => f.path);
}

async function approve(deps: SkillToolDeps, ctx: ToolRunContext, title: string, consequence: string, detail: string): Promise<boolean> {
  return deps.approvals.requestAction({ kind: SKILL_KIND, sessionId: ctx.sessionId, toolId: ctx.toolCallId, title, consequence, detail }, ctx.signal);
}

const MANUAL_USE =
  "It is manual-only: it is not listed to the agent by itself; the user invokes it by naming it in a message.";

function composeManual(name: string, args: Record<string, unknown>, manual: boolean): string {
  const fm: SkillFrontmatter = { name, description: text(args.description).trim() };
  const when = text(args.when_to_use).trim();
  if (when) fm.whenToUse = when;
  if (manual) fm.disableModelInvocation = true;
  return writeSkillMd(fm, text(args.body));
}

export function saveSkillTool(deps: SkillToolDeps): ToolHandler {
  return async (args, ctx) => {
    const name = foldSkillName(text(args.name));
    if (!SKILL_NAME.test(name)) {
      return failure(`name "${text(args.name)}" is not a valid skill name: use 2-64 lowercase letters, digits and hyphens, starting with a letter or digit.`, "bad_name");
    }
    if (!text(args.description).trim()) return failure("description is required: one sentence on what the skill does.", "missing_description");
    const body = text(args.body);
    if (!body.trim()) return failure("body is required: the manual's Markdown text (without front matter).", "missing_body");
    const read = readFiles(args.files);
    if (!read.ok) return failure(read.message, "bad_files");
    const problem = checkSkillFiles(read.files);
    if (problem) return failure(problem, "bad_files");
    const unnamed = unnamedFiles(body, read.files);
    if (unnamed.length > 0) {
      return failure(`Every file must be named in the body so the manual tells when to read it; not named: ${unnamed.join(", ")}.`, "bad_files");
    }
    if (isBundledSkillId(name) || isRetiredSkillId(name)) {
      return failure(`"${name}" is the name of a built-in skill; pick another name.`, "name_taken");
    }
    const invocation = args.invocation === "manual" || args.invocation === "auto" ? args.invocation : null;
    const scope = args.scope === "project" ? "project" : "user";
    const manager = deps.skills();
    await manager.loadInstalledSkills();
    const installed = manager.installedSkillsSnapshot().find((s) => s.id === name && s.origin === "import");
    if (scope === "project") return saveProjectSkill(deps, ctx, args, name, body, read.files, invocation === "manual", !!installed);
    const manual = invocation ? invocation === "manual" : !!installed?.manualOnly;
    const existing = installed ? await manager.listSkillDirFiles(name).catch(() => [] as string[]) : [];
    const detail = skillReviewText(body, read.files, existing);
    const verb = installed ? "Overwrite" : "Install";
    if (!(await approve(deps, ctx, `${verb} skill "${name}"`, `Saves the skill in your skills folder; later conversations can read it.`, detail))) {
      return failure(`The user declined to ${verb.toLowerCase()} the skill "${name}".`, "rejected");
    }
    const failed = await manager.writeSkillExtraFiles(name, read.files);
    if (failed.length > 0) return failure(`Could not write the skill's files: ${failed.map((f) => `${f.path || "files"}: ${f.message}`).join("; ")}`, "write_failed");
    const record = await manager.installFromSkillMd(composeManual(name, args, manual), "create", name);
    if (invocation) await manager.setSkillInvocation(name, invocation);
    const lines = [`Skill "${name}" ${installed ? "updated" : "installed"} at ${record.manualPath}.`];
    if (read.files.length > 0) lines.push(`Files written next to it: ${read.files.map((f) => f.path).join(", ")}.`);
    lines.push(manual ? MANUAL_USE : "It is listed to the agent from the next turn on.");
    return { ok: true, content: lines.join("\n"), meta: { id: name, scope, path: record.manualPath, files: read.files.length, manual } };
  };
}

async function saveProjectSkill(
  deps: SkillToolDeps,
  ctx: ToolRunContext,
  args: Record<string, unknown>,
  name: string,
  body: string,
  files: SkillExtraFile[],
  manual: boolean,
  userSkillExists: boolean,
): Promise<ToolResult> {
  if (userSkillExists) {
    return failure(`A skill "${name}" is installed in your skills folder; it would win over a project skill of that name. Pick another name, or save it with scope "user".`, "name_taken");
  }
  const roots = ctx.workspace?.roots ?? [];
  if (roots.length === 0) return failure("A project skill needs a workspace; this conversation has none. Save it with scope \"user\" instead.", "no_workspace");
  const given = text(args.root).trim();
  const root = given ? roots.find((r) => trimSlash(r) === trimSlash(given)) : roots[0];
  if (!root) return failure(`root must be one of the workspace's directories: ${roots.join(", ")}.`, "invalid_args");
  const dir = `${trimSlash(root)}/${PROJECT_SKILL_FOLDERS[0]}/${name}`;
  const detail = skillReviewText(body, files);
  if (!(await approve(deps, ctx, `Add project skill "${name}"`, `Writes the skill into ${dir}; it applies to this workspace.`, detail))) {
    return failure(`The user declined to add the project skill "${name}".`, "rejected");
  }
  for (const f of files) await deps.writeProjectFile(`${dir}/${f.path}`, f.content);
  await deps.writeProjectFile(`${dir}/SKILL.md`, composeManual(name, args, manual));
  deps.configChange(`Skill "${name}" saved to ${dir}`, root);
  return {
    ok: true,
    content:
      `Project skill "${name}" saved at ${dir}/SKILL.md. It loads from the next turn for this workspace; ` +
      "others get it only when the folder is committed to version control." + (manual ? `\n${MANUAL_USE}` : ""),
    meta: { id: name, scope: "project", path: `${dir}/SKILL.md`, files: files.length, manual },
  };
}

// ---- import ----

const COULD_NOT_READ_ADVICE =
  "If the source needs credentials or a tool this client lacks, fetch it into the workspace with run_shell first (for example `git clone`), then import from that absolute path.";

function candidateLine(c: SkillCandidate): string {
  const kb = Math.max(1, Math.round(c.bytes / KB));
  return `- ${c.id} (${c.rel || "."}): ${c.description || c.title || "(no description)"} [${c.files.length} files, ${kb}KB]`;
}

function pickCandidate(found: Discovery, wanted: string): { ok: true; candidate: SkillCandidate } | { ok: false; result: ToolResult } {
  const list = found.candidates;
  if (list.length === 0) return { ok: false, result: failure(found.note ?? "No SKILL.md found in this source.", "not_found") };
  if (!wanted) {
    if (list.length === 1) return { ok: true, candidate: list[0]! };
    return { ok: false, result: failure(`This source holds ${list.length} skills; pass skill with one of them:\n${list.map(candidateLine).join("\n")}`, "ambiguous") };
  }
  const hit = list.find((c) => c.id === wanted || c.rel === wanted || c.rel.replace(/\/+$/, "") === wanted.replace(/\/+$/, ""));
  if (!hit) return { ok: false, result: failure(`No skill "${wanted}" in this source. It holds:\n${list.map(candidateLine).join("\n")}`, "not_found") };
  return { ok: true, candidate: hit };
}

export function importSkillTool(deps: SkillToolDeps): ToolHandler {
  return async (args, ctx) => {
    const action = text(args.action).trim();
    if (action !== "scan" && action !== "install") return failure('action must be "scan" or "install".', "invalid_args");
    const source = text(args.source).trim();
    if (!source) return failure('source is required: "owner/repo", a GitHub URL, "npm:<package>" or an absolute folder path.', "invalid_args");
    const manager = deps.skills();
    let found: Discovery;
    try {
      found = await manager.discoverSkills(source, ctx.signal);
    } catch (err) {
      return failure(`Could not read that source: ${errorText(err)}. ${COULD_NOT_READ_ADVICE}`, "unreadable");
    }
    if (action === "scan") {
      const lines = found.candidates.map(candidateLine);
      const head = found.candidates.length === 0 ? found.note ?? "No SKILL.md found in this source." : `Found ${found.candidates.length} skill(s) in ${source}:`;
      const tail = found.candidates.length > 0 && found.note ? [``, found.note] : [];
      return { ok: true, content: [head, ...lines, ...tail].join("\n"), meta: { source, count: found.candidates.length } };
    }
    const picked = pickCandidate(found, text(args.skill).trim());
    if (!picked.ok) return picked.result;
    const c = picked.candidate;
    const id = text(args.name).trim() ? foldSkillName(text(args.name)) : c.id;
    await manager.loadInstalledSkills();
    const installed = manager.installedSkillsSnapshot().some((s) => s.id === id && s.origin === "import");
    const extra = c.files.filter((f) => f !== "SKILL.md");
    const detail = [c.manual.trim(), "", `── ${extra.length} other files ──`, ...extra.map((f) => `- ${f}`)].join("\n");
    const verb = installed ? "Overwrite" : "Install";
    if (!(await approve(deps, ctx, `${verb} skill "${id}" from ${source}`, "Installs the skill in your skills folder; later conversations can read it.", detail))) {
      return failure(`The user declined to install the skill "${id}".`, "rejected");
    }
    try {
      const { record, skipped } = await manager.installSkillCandidate(c, text(args.name).trim() ? id : undefined, ctx.signal);
      const lines = [`Skill "${record.id}" ${installed ? "updated" : "installed"} from ${source} (${c.files.length} files) in ${record.dirPath}.`];
      if (skipped.length > 0) lines.push(`Skipped: ${skipped.join(", ")}`);
      return { ok: true, content: lines.join("\n"), meta: { id: record.id, source, files: c.files.length, skipped: skipped.length, dir: record.dirPath } };
    } catch (err) {
      return failure(`The skill could not be installed: ${errorText(err)}`, "install_failed");
    }
  };
}
