// The model catalogue: model kinds, prices and visibility per group, the picker's search and
// order, the model a group switch lands on, and the per-user stored selection.
export * from "./types";
export { modelKind, usableInChat, toolLoopBlockedText, functionTags, type ModelKind } from "./model_kind";
export { isPriced, visibleModels, groupModelNames, groupMultiplier, catalogueOf, hiddenModels, pickerEntry, groupPriceOf } from "./pricing";
export { searchScore, searchAndSort, containsInOrder, priceText, SCORE } from "./search";
export {
  modelsForGroup,
  modelsForPicker,
  imageModelsForPicker,
  videoModelsForPicker,
  findGroup,
  currentGroupOf,
  KNOWN_IMAGE_MODELS,
  KNOWN_VIDEO_MODELS,
  type GroupModelsInput,
  type PickerInput,
} from "./picker";
export { chooseModelForGroup, type ChooseInput, type ModelChoice, type GroupModelHistory } from "./choose";
export {
  SELECTION_KEY,
  SELECTION_UID_KEY,
  StoredSelections,
  storedSelections,
  installSelectionProvider,
  selectionProvider,
  applyStoredSelection,
  selectedGroup,
  groupAllowed,
  normaliseSelection,
  type ModelSelection,
  type SelectionProvider,
  type GroupPolicy,
  type UserId,
} from "./selection";
export { switchGroup, modelForSwitch, recentModels, RECENT_MODELS_MAX, type GroupSwitchDeps } from "./group_switch";
