// Which model a group switch lands on: the model last used in that group, else the previous
// model when the next group offers it, else the first visible model, else the group's first.
export type GroupModelHistory = Record<string, string>;

export interface ChooseInput {
  previousModel: string;
  previousGroup: string;
  nextGroup: string;
  // The next group's model list; absent when it offers every model ("*").
  nextList?: readonly string[] | null;
  history?: GroupModelHistory | null;
  visible: readonly string[];
}

export interface ModelChoice {
  model: string;
  groupModelHistory: GroupModelHistory;
}

export function chooseModelForGroup(input: ChooseInput): ModelChoice {
  const history: GroupModelHistory = { ...(input.history ?? {}) };
  if (input.previousModel && input.previousGroup) history[input.previousGroup] = input.previousModel;
  const list = input.nextList ?? null;
  const acceptable = (candidate: string | undefined): candidate is string =>
    !!candidate && (!list || list.includes(candidate)) && (input.visible.includes(candidate) || !!list?.includes(candidate));
  const remembered = history[input.nextGroup];
  let model = "";
  if (acceptable(remembered)) model = remembered;
  else if (acceptable(input.previousModel)) model = input.previousModel;
  else if (input.visible.length > 0) model = input.visible[0];
  else if (list && list.length > 0) model = list[0];
  if (model) history[input.nextGroup] = model;
  return { model, groupModelHistory: history };
}
