// Agent runtime: the first-response timeout, the Claude cache lifetime, the concurrency and
// subagent limits (empty = default), the undo snapshots (usage, disk limit, clearing after a
// question) and desktop control of this application's own window and of approved applications.
import { useEffect, useState } from "react";
import { baselineStore } from "../../../agent/repo/shared";
import { t } from "../../../i18n";
import { RUNTIME_LIMITS, settings, type RuntimeLimitKey } from "../../../stores/settings";
import { useStore } from "../../../stores/store";
import { Button, CommitField, ConfirmDialog, Group, Notice, Row, SectionFrame, Segmented, Switch } from "../controls";

// The engine's values behind unset limits, shown as placeholders.
export const LIMIT_DEFAULTS: Record<RuntimeLimitKey, number> = {
  modelFirstChunkTimeoutSec: 120, toolConcurrency: 10, subagentConcurrency: 5, subagentMaxSteps: 500, subagentOutputChars: 32000,
};
const LIMITS: RuntimeLimitKey[] = ["toolConcurrency", "subagentConcurrency", "subagentMaxSteps", "subagentOutputChars"];

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let v = n / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[i]}`;
}

export interface SnapshotStore {
  baselineUsage(): Promise<{ rows: number; bytes: number }>;
  purgeBaselines(): Promise<void>;
}

function Snapshots({ snapshots }: { snapshots: SnapshotStore }) {
  const budget = useStore(settings().store, (x) => x.baselineBudgetGb);
  const [usage, setUsage] = useState<{ rows: number; bytes: number } | null>(null);
  const [asking, setAsking] = useState(false);
  const [freed, setFreed] = useState<string | null>(null);
  const load = () => snapshots.baselineUsage().then(setUsage, () => setUsage({ rows: 0, bytes: 0 }));
  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [snapshots]);
  return (
    <Group title={t("settings:runtime.snapshots")} testid="snapshots">
      <Row label={t("settings:runtime.snapshotUsage")} hint={t("settings:runtime.snapshotsHint")} testid="snapshot-usage">
        <span data-testid="snapshot-usage" className="text-[13px] tabular-nums">
          {usage ? t("settings:runtime.usageValue", { size: formatBytes(usage.bytes), count: usage.rows }) : t("settings:common.loading")}
        </span>
      </Row>
      <Row label={t("settings:runtime.diskLimit")} hint={t("settings:runtime.diskLimitHint")} testid="disk-limit">
        <CommitField testid="disk-limit-input" inputMode="decimal" width="w-24" value={budget === undefined ? "" : String(budget)} placeholder="1" onCommit={(v) => settings().setBaselineBudgetGb(v)} />
        <span className="text-[13px] text-zinc-500">GB</span>
      </Row>
      <Row label={t("settings:runtime.clearSnapshots")} hint={freed ?? t("settings:runtime.clearSnapshotsHint")} testid="clear-snapshots">
        <Button testid="clear-snapshots" kind="danger" disabled={!usage || usage.rows === 0} onClick={() => setAsking(true)}>{t("settings:runtime.clearNow")}</Button>
      </Row>
      {asking && (
        <ConfirmDialog
          testid="snapshots-confirm" title={t("settings:runtime.clearConfirm")} body={t("settings:runtime.clearConfirmBody")} confirmLabel={t("settings:runtime.clearNow")}
          onCancel={() => setAsking(false)}
          onConfirm={async () => {
            const before = usage?.bytes ?? 0;
            await snapshots.purgeBaselines();
            setAsking(false);
            setFreed(t("settings:runtime.freed", { freed: formatBytes(before) }));
            await load();
          }}
        />
      )}
    </Group>
  );
}

export function RuntimeSection({ snapshots }: { snapshots?: SnapshotStore }) {
  const s = useStore(settings().store, (x) => x);
  const store = settings();
  const [snaps] = useState<SnapshotStore>(() => snapshots ?? baselineStore());
  const limitValue = (key: RuntimeLimitKey) => (s[key] === undefined ? "" : String(s[key]));
  const apps = s.computerAlwaysApps ?? [];
  return (
    <SectionFrame id="runtime" title={t("settings:sections.runtime.label")} description={t("settings:sections.runtime.description")}>
      <Group>
        <Row label={t("settings:runtime.firstChunk")} hint={t("settings:runtime.firstChunkHint")} testid="first-chunk">
          <CommitField testid="first-chunk-input" inputMode="numeric" width="w-24" value={limitValue("modelFirstChunkTimeoutSec")} placeholder="120" onCommit={(v) => store.setRuntimeLimit("modelFirstChunkTimeoutSec", v)} />
          <span className="text-[13px] text-zinc-500">{t("settings:runtime.seconds")}</span>
        </Row>
        <Row label={t("settings:runtime.claudeCache")} hint={t("settings:runtime.claudeCacheHint")} testid="claude-cache">
          <Segmented testid="claude-cache-ttl" value={s.claudeCacheTtl ?? "5m"} onChange={(v) => store.setClaudeCacheTtl(v)} options={[{ value: "5m", label: t("settings:runtime.minutes5") }, { value: "1h", label: t("settings:runtime.hour1") }]} />
        </Row>
      </Group>
      <Group title={t("settings:runtime.limits")} testid="limits">
        {LIMITS.map((key) => (
          <Row key={key} label={t(`settings:runtime.limit.${key}`)} hint={t("settings:runtime.range", { min: RUNTIME_LIMITS[key][0], max: RUNTIME_LIMITS[key][1], value: LIMIT_DEFAULTS[key] })} testid={key}>
            <CommitField testid={`${key}-input`} inputMode="numeric" width="w-28" value={limitValue(key)} placeholder={String(LIMIT_DEFAULTS[key])} onCommit={(v) => store.setRuntimeLimit(key, v)} />
          </Row>
        ))}
      </Group>
      <Snapshots snapshots={snaps} />
      <Group title={t("settings:runtime.desktopControl")} testid="desktop-control">
        <Row label={t("settings:runtime.guiAllowSelf")} hint={t("settings:runtime.guiAllowSelfHint")} testid="gui-allow-self">
          <Switch testid="gui-allow-self-switch" checked={s.guiAllowSelf === true} onChange={(v) => store.setGuiAllowSelf(v)} label={t("settings:runtime.guiAllowSelf")} />
        </Row>
        {apps.length === 0 ? (
          <div className="px-4 py-3"><Notice testid="apps-none">{t("settings:runtime.appsNone")}</Notice></div>
        ) : (
          apps.map((app) => (
            <Row key={app} label={app} hint={t("settings:runtime.appAlways")} testid={`app-${app}`}>
              <Button testid="app-revoke" onClick={() => store.setComputerAlwaysApps(apps.filter((a) => a !== app))}>{t("settings:common.revoke")}</Button>
            </Row>
          ))
        )}
      </Group>
    </SectionFrame>
  );
}
