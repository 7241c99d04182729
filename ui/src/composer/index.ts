// The composer and its controls, for the conversation screen: the input with drafts, commands,
// references and attachments; the model picker and the effort chip with what their choices
// change; the insert channel other parts of the interface append through.
export { Composer, NO_SURROUNDINGS, type ComposerProps, type ComposerSurroundings, type MidTurnMode } from "./composer";
export { insertIntoComposer } from "./insert_channel";
export type { ManualEntry } from "./command_menu";
export type { ContextUsage } from "./message";
export { ModelPicker, ProviderBadge, type ModelPickerProps } from "./model_picker/model_picker";
export { EffortChip } from "./model_picker/effort_chip";
export { effortOf, effortAdjustable, withEffort, type EffortChoice } from "./model_picker/effort";
export { applyModelChoice, pickerGroupsFrom, setModelEffort, toggleFavoriteModel } from "./model_picker/model_choice";
export type { PickerGroupData, PickerModel } from "./model_picker/picker_lists";
export { providerOf } from "./model_picker/provider";
export { AgentChooser, ApprovalSelector, agentOrder, securityAfter, type AgentOption, type AgentChooserProps, type ApprovalSelectorProps } from "./leading_controls";
export type { AutoSkill } from "./plus_menu";
