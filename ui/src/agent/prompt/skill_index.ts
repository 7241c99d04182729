// The skills a turn's prompt may list: the enabled installed skills (built-in and imported),
// then the workspace's project skills that no installed skill shadows. Which of them the prompt
// shows (manual-only, path patterns) is decided by skillsToList.
import type { SkillRecord } from "../skills/manager";
import type { PromptSkill } from "./types";

export interface SkillIndexSources {
  // The enabled installed skills, loaded.
  installed(): Promise<readonly SkillRecord[]>;
  // The project skills of a workspace, after its switches.
  project?(workspaceKey: string, roots: readonly string[]): Promise<readonly SkillRecord[]>;
}

export function promptSkill(record: SkillRecord): PromptSkill {
  const fm = record.frontmatter;
  return {
    id: record.id,
    title: fm.title ?? null,
    description: fm.description ?? null,
    whenToUse: fm.whenToUse ?? null,
    manualPath: record.manualPath,
    paths: fm.paths ?? null,
    enabled: record.enabled,
    manualOnly: record.manualOnly,
  };
}

// A source that fails leaves its skills out rather than the turn without a prompt.
export async function loadSkillIndex(sources: SkillIndexSources, workspace: { key: string; roots: readonly string[] } | null): Promise<PromptSkill[]> {
  const installed = await sources.installed().catch(() => [] as readonly SkillRecord[]);
  const project = workspace && sources.project && workspace.roots.length > 0 ? await sources.project(workspace.key, workspace.roots).catch(() => [] as readonly SkillRecord[]) : [];
  const ids = new Set(installed.map((s) => s.id));
  return [...installed, ...project.filter((s) => !ids.has(s.id))].filter((s) => s.enabled).map(promptSkill);
}
