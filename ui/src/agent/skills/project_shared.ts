// The process-wide project skills of the running interface.
import { platform } from "../../platform/adapter";
import type { InvokeFn } from "../../platform/types";
import { fileProjectSwitchStore, ProjectSkills, projectReadCalls } from "./project_skills";

let shared: ProjectSkills | null = null;

export function projectSkills(): ProjectSkills {
  if (!shared) shared = new ProjectSkills(projectReadCalls(((command: string, args?: Record<string, unknown>) => platform().native(command, args ?? {})) as InvokeFn), fileProjectSwitchStore());
  return shared;
}
