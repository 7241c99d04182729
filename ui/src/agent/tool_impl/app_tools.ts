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
import { sessionManageTool, sessionReadTool, type SessionToolDeps } from "./session_tools";
import { workspaceManageTool, type WorkspaceToolDeps } from "./workspace_tools";
import { sessionDispatchTool, type DispatchChannel } from "./dispatch";
import { appVisualPages, visualizeTool, type VisualPages } from "./visualize";
import { generateImageTool, generateVideoTool, type MediaOption, type MediaToolDeps } from "./media_tools";
import { modelApiBase } from "../../api/envs";
import { platform } from "../../platform/adapter";
import { workspaceReadBytes, workspaceWriteBytes } from "../../platform/native";
import { settings } from "../../stores/settings";
import { importSkillTool, saveSkillTool, type SkillToolDeps } from "./skill_tools";
import { appTodoLists, todoWriteTool, type TodoLists } from "./todo";

export interface AppToolDeps {
  approvals: Approvals;
  todos?: TodoLists;
  skills?: () => SkillsManager;
  backend?: () => AccountBackend;
  reissueRefreshToken?: () => Promise<void>;
  // The model key of a group, for the media endpoints.
  modelKey?: (groupCode: string) => Promise<string>;
  media?: Partial<MediaToolDeps>;
  // The conversation repository and workspaces, for the conversation tools.
  sessions?: SessionToolDeps;
  // The workspace store, for the workspace tool.
  workspaces?: Omit<WorkspaceToolDeps, "approvals">;
  // The turn engine's channel for other conversations; none yet in this application.
  dispatch?: () => DispatchChannel | null;
  visualPages?: VisualPages;
}

function withSessions(make: (d: SessionToolDeps) => ToolHandler): Factory {
  return (deps) => (deps.sessions ? make(deps.sessions) : async () => failure("Conversations cannot be reached from this environment.", "unavailable"));
}

const DEFAULT_GROUP = "default";

// The media model chosen in the settings; its price is not known here.
function settingsMediaOptions(kind: "image" | "video"): MediaOption[] {
  const s = settings().store.get();
  const model = kind === "image" ? s.imageModel : s.videoModel;
  const group = (kind === "image" ? s.imageModelGroup : s.videoModelGroup) || DEFAULT_GROUP;
  return model ? [{ model, group, credits: 0 }] : [];
}

function mediaDeps(deps: AppToolDeps): MediaToolDeps {
  return {
    apiBase: modelApiBase,
    modelKey: deps.modelKey ?? (async () => {
      throw new Error("no model key is available in this context");
    }),
    fetch: (input, init) => platform().http.fetch(input, init),
    options: settingsMediaOptions,
    defaultGroup: () => DEFAULT_GROUP,
    uploadImage: async (bytes, name) => {
      const answer = (await backend(api()).uploadImage(Object.assign(new Blob([bytes as BlobPart]), { name }))) as { url?: unknown } | null;
      return typeof answer?.url === "string" ? answer.url : null;
    },
    readBytes: (path) => workspaceReadBytes(path),
    writeBytes: async (path, bytes) => {
      await workspaceWriteBytes(path, bytes);
    },
    ...deps.media,
  };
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
  generate_image: (deps) => generateImageTool(mediaDeps(deps)),
  generate_video: (deps) => generateVideoTool(mediaDeps(deps)),
  session_manage: withSessions(sessionManageTool),
  session_read: withSessions(sessionReadTool),
  workspace_manage: (deps) =>
    deps.workspaces ? workspaceManageTool({ approvals: deps.approvals, ...deps.workspaces }) : async () => failure("Workspaces cannot be reached from this environment.", "unavailable"),
  session_dispatch: (deps) => sessionDispatchTool(deps.dispatch ?? (() => null)),
  visualize: (deps) => visualizeTool(deps.visualPages ?? appVisualPages),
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
