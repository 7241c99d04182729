// The tool registry: the groups and their switches, the 47 tools with their flags and
// parameter schemas, aliases, and the answer to a call of a tool that is not offered.
export {
  TOOL_GROUPS,
  toolGroup,
  isBaseGroup,
  groupText,
  groupKeySegment,
  groupForSkill,
  skillSwitchedOffByBackend,
  type ToolGroup,
  type GroupCategory,
  type ServerSwitches,
} from "./groups";
export { TOOL_TABLE, type ToolEntry, type SubagentUse, type EffectClass } from "./table";
export type { JsonSchema } from "./schema_builders";
export {
  TOOL_NAMES,
  TOOL_DEFINITIONS,
  MULTI_ROOT_REQUIRED,
  toolDefinition,
  isKnownTool,
  groupOfTool,
  toolsOfGroup,
  groupIds,
  sortByRegistry,
  schemasFor,
  type ToolDefinition,
  type ToolSchema,
  type SchemaOptions,
} from "./registry";
export { resolveToolAlias, isToolAlias, type ToolCall } from "./aliases";
export { unknownToolFailure, foreignToolHint, FOREIGN_TOOL_HINTS, type UnknownToolFailure } from "./unknown_tool";
export {
  TOOL_GROUPS_FILE,
  DISABLED_KEY,
  LOCAL_DISABLED_KEY,
  ToolGroupSwitches,
  toolGroupSwitches,
  groupAvailable,
  currentPlatformContext,
  locallyUsableTools,
  kvDisabledSource,
  localDisabledSource,
  type PlatformContext,
  type DisabledListSource,
  type UsableToolsOptions,
} from "./enablement";
