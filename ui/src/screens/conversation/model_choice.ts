// The model picker of the composer over the signed-in account and its model groups: the
// backend's groups with the user's gateways as they are now (a gateway added in Settings shows
// at once), the backend's health figures; choosing a model goes through the account's settings
// (a group switch, named by its group's name, when the group changes).
import { useEffect, useMemo, useState } from "react";
import { currentGroupOf, type CatalogueAccount, type ModelGroup } from "../../agent/catalogue";
import { gatewayStore, mergeGatewayGroups } from "../../agent/gateways";
import { backend } from "../../api/backend";
import { NO_HEALTH, readHealthIndex, type HealthIndex } from "../../composer/model_picker/health";
import { auth } from "../../auth";
import type { Account } from "../../auth/service";
import { applyModelChoice, pickerGroupsFrom, toggleFavoriteModel, type ModelPickerProps } from "../../composer";
import { backendQueries } from "../../query/backend_queries";
import { queryCache, queryKeys, STALE } from "../../query/cache";
import { freshness } from "../../shell/hosts/model_sync_host";
import { useStore } from "../../stores/store";

function useFetchedGroups(uid: unknown): ModelGroup[] {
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

// The backend's groups with the gateway groups laid over them from the gateway store as it is
// now, so adding, probing or removing a gateway changes the picker without a refetch.
export function useModelGroups(uid: unknown): ModelGroup[] {
  const fetched = useFetchedGroups(uid);
  const gateways = gatewayStore();
  useEffect(() => {
    void gateways.load().catch((err) => console.warn("[composer] gateways unavailable", err));
  }, [gateways]);
  const list = useStore(gateways.store, (s) => s.gateways);
  return useMemo(() => mergeGatewayGroups(fetched, list), [fetched, list]);
}

// The backend's health figures of groups and models; none when it has none to give.
function useModelHealth(enabled: boolean): HealthIndex {
  const [health, setHealth] = useState<HealthIndex>(NO_HEALTH);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    queryCache
      .fetch(queryKeys.modelPerf(), () => backend().modelPerf(), { staleMs: STALE.minute })
      .then((raw) => live && setHealth(readHealthIndex(raw)))
      .catch((err) => console.warn("[composer] model health unavailable", err));
    return () => {
      live = false;
    };
  }, [enabled]);
  return health;
}

export function useModelPicker(): ModelPickerProps | undefined {
  const store = auth();
  const user = useStore(store.store, (s) => s.user);
  const groups = useModelGroups(user?.id === undefined ? undefined : String(user.id));
  const health = useModelHealth(!!user);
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
    const pickerGroups = pickerGroupsFrom(account, groups, health);
    const nameOf = (code: string) => pickerGroups.find((g) => g.code === code)?.name ?? code;
    return {
      groups: pickerGroups,
      currentGroup: currentGroupOf(account),
      currentModel: typeof settings.model === "string" ? settings.model : "",
      favorites: Array.isArray(settings.favoriteModels) ? (settings.favoriteModels as string[]) : [],
      onSelect: (model: string, groupCode: string) => void applyModelChoice(deps, model, groupCode, nameOf(groupCode)).catch((err) => console.warn("[composer] model choice failed", err)),
      onToggleFavorite: (model: string) => void toggleFavoriteModel(store, model),
      onOpen: () => freshness().trigger("modelPicker"),
    };
  }, [user, groups, health, store]);
}
