// The machine environment text of a turn, from the native machine facts of the workspace's
// first root; null when the facts cannot be had, so the prompt says they are unavailable.
import { getMachineInfo } from "../../platform/native";
import { machineEnvironmentText, type WorkspaceFacts } from "./environment";

export async function loadMachineText(workspace: WorkspaceFacts | null): Promise<string | null> {
  try {
    const info = await getMachineInfo(workspace?.roots[0]?.path ?? null);
    return machineEnvironmentText(info, workspace);
  } catch {
    return null;
  }
}
