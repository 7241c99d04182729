// The model picker of the composer over the signed-in account and its model groups: choosing
// a model goes through the account's settings (a group switch when the group changes).
import { useEffect, useMemo, useState } from "react";
import { currentGroupOf, type CatalogueAccount, type ModelGroup } from "../../agent/catalogue";
import { backend } from "../../api/backend";
import { auth } from "../../auth";
import type { Account } from "../../auth/service";
import { applyModelChoice, pickerGroupsFrom, toggleFavoriteModel, type ModelPickerProps } from "../../composer";
import { backendQueries } from "../../query/backend_queries";
import { queryCache } from "../../query/cache";
import { freshness } from "../../shell/hosts/model_sync_host";
import { useStore } from "../../stores/store";

function useModelGroups(uid: unknown): ModelGroup[] {
  const [groups, setGroups] = useState<ModelGroup[]>([]);
  useEffect(() => {
    if (uid === undefined || uid === null) return;
    let live = true;
    backendQueries
      .fetchGroups(uid)
      .then((g) => live && setGroups(g as ModelGroup[]))
      .catch((err) => console.warn("[composer] model groups unavailable", err));
    return () => {
      live = false;
    };
  }, [uid]);
  return groups;
}

export function useModelPicker(): ModelPickerProps | undefined {
  const store = auth();
  const user = useStore(store.store, (s) => s.user);
  const groups = useModelGroups(user?.id === undefined ? undefined : String(user.id));
  return useMemo(() => {
    if (!user) return undefined;
    const account = user as CatalogueAccount;
    const settings = (user.settings ?? {}) as Record<string, unknown>;
    const deps = {
      auth: store,
      groups: () => groups,
      fetchAccount: (group: string) => backend().userInfo(group) as Promise<Account>,
      invalidateAccount: () => queryCache.invalidate(["user-info"]),
    };
    return {
      groups: pickerGroupsFrom(account, groups),
      currentGroup: currentGroupOf(account),
      currentModel: typeof settings.model === "string" ? settings.model : "",
      favorites: Array.isArray(settings.favoriteModels) ? (settings.favoriteModels as string[]) : [],
      onSelect: (model: string, groupCode: string) => void applyModelChoice(deps, model, groupCode).catch((err) => console.warn("[composer] model choice failed", err)),
      onToggleFavorite: (model: string) => void toggleFavoriteModel(store, model),
      onOpen: () => freshness().trigger("modelPicker"),
    };
  }, [user, groups, store]);
}
