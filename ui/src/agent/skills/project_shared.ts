// The process-wide project skills of the running interface.
import { hooksEngine } from "../hooks/shared";
import { platform } from "../../platform/adapter";
import type { InvokeFn } from "../../platform/types";
import { fileProjectSwitchStore, ProjectSkills, projectReadCalls } from "./project_skills";

let shared: ProjectSkills | null = null;

export function projectSkills(): ProjectSkills {
  if (!shared) shared = new ProjectSkills(projectReadCalls(((command: string, args?: Record<string, unknown>) => platform().native(command, args ?? {})) as InvokeFn), fileProjectSwitchStore(), (message) => void hooksEngine().emitConfigChange("skills", message));
  return shared;
}
