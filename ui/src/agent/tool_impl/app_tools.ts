// The handlers of the tools that act on the application rather than the workspace: the todo
// list, skills, the account, conversations and workspaces, media and the visual page. Each
// returns a result and never throws: an unforeseen error becomes a failed result.
import type { Approvals } from "../approvals";
import { failure, type ToolHandler } from "../pipeline";
import { hooksEngine } from "../hooks/shared";
import { skillsManager, type SkillsManager } from "../skills/manager";
import { workspaceWriteText } from "../../platform/native";
import { api } from "../../api/client";
import { backend } from "../../api/backend";
import { auth } from "../../auth";
import { vekAccountTool, vekApiKeyTool, vekDeviceSignInTool, vekLoginSessionsTool, vekUsageTool, type AccountBackend, type AccountToolDeps } from "./account_tools";
import { errorText } from "./context";
import { importSkillTool, saveSkillTool, type SkillToolDeps } from "./skill_tools";
import { appTodoLists, todoWriteTool, type TodoLists } from "./todo";

export interface AppToolDeps {
  approvals: Approvals;
  todos?: TodoLists;
  skills?: () => SkillsManager;
  backend?: () => AccountBackend;
  reissueRefreshToken?: () => Promise<void>;
}

function accountDeps(deps: AppToolDeps): AccountToolDeps {
  return {
    approvals: deps.approvals,
    backend: deps.backend ?? (() => backend(api())),
    reissueRefreshToken: deps.reissueRefreshToken ?? (() => auth().reissueRefreshToken()),
  };
}

function skillDeps(deps: AppToolDeps): SkillToolDeps {
  return {
    approvals: deps.approvals,
    skills: deps.skills ?? skillsManager,
    writeProjectFile: async (path, content) => {
      await workspaceWriteText(path, content);
    },
    configChange: (message, root) => void hooksEngine().emitConfigChange("skills", message, root),
  };
}

type Factory = (deps: AppToolDeps) => ToolHandler;

const FACTORIES: Readonly<Record<string, Factory>> = {
  todo_write: (deps) => todoWriteTool(deps.todos ?? appTodoLists),
  vek_account: (deps) => vekAccountTool(accountDeps(deps)),
  vek_usage: (deps) => vekUsageTool(accountDeps(deps)),
  vek_api_key: (deps) => vekApiKeyTool(accountDeps(deps)),
  vek_login_sessions: (deps) => vekLoginSessionsTool(accountDeps(deps)),
  vek_device_sign_in: (deps) => vekDeviceSignInTool(accountDeps(deps)),
  save_skill: (deps) => saveSkillTool(skillDeps(deps)),
  import_skill: (deps) => importSkillTool(skillDeps(deps)),
};

export const APP_TOOL_NAMES: readonly string[] = Object.keys(FACTORIES);

function neverThrows(name: string, handler: ToolHandler): ToolHandler {
  return async (args, ctx) => {
    try {
      return await handler(args, ctx);
    } catch (err) {
      return failure(`${name} failed: ${errorText(err)}`, "tool_failed");
    }
  };
}

export function appToolHandlers(deps: AppToolDeps): Record<string, ToolHandler> {
  const out: Record<string, ToolHandler> = {};
  for (const [name, make] of Object.entries(FACTORIES)) out[name] = neverThrows(name, make(deps));
  return out;
}
