// Models & groups: the account's current model group with its model count and price
// multiplier, and switching to another group.
import { Check } from "lucide-react";
import { useEffect, useState } from "react";
import { currentGroupOf, switchGroup, type CatalogueAccount, type ModelGroup } from "../../../agent/catalogue";
import { backend } from "../../../api/backend";
import { auth } from "../../../auth";
import type { Account } from "../../../auth/service";
import { t } from "../../../i18n";
import { backendQueries } from "../../../query/backend_queries";
import { queryCache } from "../../../query/cache";
import { useStore } from "../../../stores/store";
import { Button, Group, Notice, Row, SectionFrame } from "../controls";

export interface GroupSource {
  groups(uid: string): Promise<ModelGroup[]>;
  switchTo(code: string, groups: ModelGroup[]): Promise<void>;
}

function defaultSource(): GroupSource {
  return {
    groups: async (uid) => (await backendQueries.fetchGroups(uid)) as ModelGroup[],
    switchTo: (code, groups) =>
      switchGroup(
        { auth: auth(), groups: () => groups, fetchAccount: (g) => backend().userInfo(g) as Promise<Account>, invalidateAccount: () => queryCache.invalidate(["user-info"]) },
        code,
      ),
  };
}

export function multiplierOf(group: ModelGroup | undefined, user: Record<string, unknown> | null): number | null {
  if (typeof group?.multiplier === "number") return group.multiplier;
  const pricing = user?.pricing_config as Record<string, unknown> | undefined;
  return typeof pricing?.group_multiplier === "number" ? pricing.group_multiplier : null;
}

export function ModelsSection({ source }: { source?: GroupSource }) {
  const [src] = useState(() => source ?? defaultSource());
  const user = useStore(auth().store, (s) => s.user);
  const uid = user?.id === undefined ? null : String(user.id);
  const [groups, setGroups] = useState<ModelGroup[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  useEffect(() => {
    if (!uid) return;
    let live = true;
    src.groups(uid).then((g) => live && setGroups(g), (err) => live && (setGroups([]), setError(String(err?.message ?? err))));
    return () => {
      live = false;
    };
  }, [uid, src]);
  const current = user ? currentGroupOf(user as CatalogueAccount) : "";
  const switchTo = async (code: string) => {
    setBusy(code);
    setError(null);
    try {
      await src.switchTo(code, groups ?? []);
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(null);
    }
  };
  const listed = (groups ?? []).filter((g) => (g.models?.length ?? 0) > 0);
  return (
    <SectionFrame id="models" title={t("settings:sections.models.label")} description={t("settings:sections.models.description")}>
      <Group title={t("settings:models.groups")} testid="model-groups">
        {groups === null ? (
          <div className="px-4 py-3"><Notice>{t("settings:common.loading")}</Notice></div>
        ) : listed.length === 0 ? (
          <div className="px-4 py-3"><Notice>{t("settings:models.none")}</Notice></div>
        ) : (
          listed.map((g) => {
            const mult = multiplierOf(g, g.code === current ? (user as Record<string, unknown>) : null);
            const hint = [t("settings:models.count", { count: g.models?.length ?? 0 }), mult !== null ? t("settings:models.multiplier", { value: mult }) : null].filter(Boolean).join(" · ");
            return (
              <Row key={g.code} label={<span className="flex items-center gap-2">{g.name || g.code}{g.code === current && <span data-testid="current-group" className="inline-flex items-center gap-1 rounded-full bg-[var(--brand,#4f46e5)]/10 px-2 text-[11px] font-medium text-[var(--brand,#4f46e5)]"><Check size={11} aria-hidden />{t("settings:models.current")}</span>}</span>} hint={hint} testid={`group-${g.code}`}>
                {g.code !== current && <Button testid="group-switch" disabled={busy !== null} onClick={() => void switchTo(g.code)}>{t("settings:models.switch")}</Button>}
              </Row>
            );
          })
        )}
      </Group>
      {error && <Notice tone="error">{error}</Notice>}
    </SectionFrame>
  );
}
