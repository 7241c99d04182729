// Notifications: what to notify about, how (system notifications and their permission, sound,
// the launcher badge), quiet hours, pushes to a paired phone, and a test notification whose
// fate is told under its button. Every change applies at once through the preferences store.
import { BellRing } from "lucide-react";
import { useEffect, useState, useSyncExternalStore } from "react";
import { t } from "../../../i18n";
import { permission, request, type PermissionState } from "../../../platform/notifications";
import { router } from "../../../router/router";
import { currentDeliveryContext } from "../../../shell/hosts/notices";
import { inbox, notificationPrefs, type Delivery, type InboxCategory, type NotificationPrefs, type NotificationPrefsStore } from "../../../stores/inbox";
import { runningTurns } from "../../../stores/turns";
import { Button, fieldClass, Group, Notice, Row, SectionFrame, Segmented, Switch } from "../controls";

const CATEGORIES: InboxCategory[] = ["attention", "result", "task", "remote", "system"];
const MODES: Array<NotificationPrefs["systemMode"]> = ["off", "when-away", "always"];
const TIME = /^([01]\d|2[0-3]):[0-5]\d$/;

export interface PermissionAccess {
  read(): Promise<PermissionState>;
  request(): Promise<PermissionState>;
}

const systemPermission: PermissionAccess = { read: permission, request };

// Posts the test item as any other, from this window; the answer is its delivery decision.
export function postTestNotification(): Delivery | null {
  const ctx = currentDeliveryContext(router().store.get().location.path, runningTurns.get().running.length);
  return inbox().post({ kind: "test", title: t("notifications:template.test"), target: { route: "/notifications" } }, ctx).delivery;
}

// What became of the test notification, in a sentence.
export function testOutcome(d: Delivery): string {
  const head = d.system ? t(d.sound ? "settings:notifications.testResult.system" : "settings:notifications.testResult.systemSilent") : t("settings:notifications.testResult.inApp");
  const reasons = d.reasons.map((r) => t(`settings:notifications.reason.${r}`, { defaultValue: r }));
  return reasons.length ? `${head} (${reasons.join(", ")})` : head;
}

function usePrefs(store: NotificationPrefsStore): NotificationPrefs {
  return useSyncExternalStore((l) => store.subscribe(l), () => store.get());
}

function TimeField({ value, onChange, label, testid }: { value: string; onChange: (v: string) => void; label: string; testid: string }) {
  return (
    <label className="inline-flex items-center gap-2 text-[13px] text-zinc-600 dark:text-zinc-300">
      {label}
      <input type="time" data-testid={testid} value={value} className={`${fieldClass} w-28`}
        onChange={(e) => TIME.test(e.target.value) && onChange(e.target.value)} />
    </label>
  );
}

export interface NotificationsSectionProps {
  phone: boolean;
  store?: NotificationPrefsStore;
  access?: PermissionAccess;
  sendTest?: () => Delivery | null;
}

export function NotificationsSection({ phone, store = notificationPrefs(), access = systemPermission, sendTest = postTestNotification }: NotificationsSectionProps) {
  const prefs = usePrefs(store);
  const [state, setState] = useState<PermissionState | null>(null);
  const [refused, setRefused] = useState(false);
  const [outcome, setOutcome] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    access.read().then((s) => live && setState(s), () => live && setState("unsupported"));
    return () => {
      live = false;
    };
  }, [access]);
  const ask = async () => {
    const answer = await access.request().catch((): PermissionState => "unsupported");
    setState(answer);
    setRefused(answer === "denied");
  };
  const test = () => {
    const d = sendTest();
    setOutcome(d ? testOutcome(d) : null);
  };
  const change = store.change.bind(store);
  const desktop = !phone;
  return (
    <SectionFrame id="notifications" title={t("settings:sections.notifications.label")} description={t("settings:sections.notifications.description")}>
      <Group title={t("settings:notifications.what")} testid="notify-what">
        {CATEGORIES.map((c) => (
          <Row key={c} label={t(`notifications:category.${c}`)} hint={t(`settings:notifications.categoryHint.${c}`)} testid={`category-${c}`}>
            <Switch testid={`category-${c}-switch`} checked={prefs.categories[c]} label={t(`notifications:category.${c}`)}
              onChange={(v) => change({ categories: { [c]: v } })} />
          </Row>
        ))}
        <Row label={t("settings:notifications.schedulerSuccess")} testid="scheduler-success">
          <Switch testid="scheduler-success-switch" checked={prefs.scheduler.success} label={t("settings:notifications.schedulerSuccess")}
            onChange={(v) => change({ scheduler: { success: v } })} />
        </Row>
        <Row label={t("settings:notifications.schedulerFailure")} testid="scheduler-failure">
          <Switch testid="scheduler-failure-switch" checked={prefs.scheduler.failure} label={t("settings:notifications.schedulerFailure")}
            onChange={(v) => change({ scheduler: { failure: v } })} />
        </Row>
        {desktop && (
          <Row label={t("settings:notifications.remoteInitiated")} testid="remote-initiated">
            <Switch testid="remote-initiated-switch" checked={prefs.remoteInitiatedOnExecutor} label={t("settings:notifications.remoteInitiated")}
              onChange={(v) => change({ remoteInitiatedOnExecutor: v })} />
          </Row>
        )}
      </Group>

      <Group title={t("settings:notifications.how")} testid="notify-how">
        <Row label={t("settings:notifications.system")} hint={t("settings:notifications.systemHint")} testid="system-mode" stacked={phone}>
          <Segmented testid="system-mode-choice" value={prefs.systemMode} onChange={(v) => change({ systemMode: v })}
            options={MODES.map((m) => ({ value: m, label: t(`settings:notifications.mode.${m}`) }))} />
        </Row>
        <Row label={t("settings:notifications.permission")} testid="permission"
          hint={refused || state === "denied" ? <Notice tone={refused ? "error" : "muted"} testid="permission-denied">{t("settings:notifications.denied")}</Notice> : undefined}>
          <span data-testid="permission-state" data-state={state ?? ""} className="text-[13px] text-zinc-600 dark:text-zinc-300">
            {state ? t(`settings:notifications.permissionState.${state}`) : "…"}
          </span>
          {state === "prompt" && <Button testid="permission-allow" onClick={() => void ask()}>{t("settings:notifications.allow")}</Button>}
        </Row>
        <Row label={t("settings:notifications.sound")} hint={t("settings:notifications.soundHint")} testid="sound">
          <Switch testid="sound-switch" checked={prefs.sound} label={t("settings:notifications.sound")} onChange={(v) => change({ sound: v })} />
        </Row>
        {desktop && (
          <Row label={t("settings:notifications.badge")} hint={t("settings:notifications.badgeHint")} testid="badge">
            <Switch testid="badge-switch" checked={prefs.badge} label={t("settings:notifications.badge")} onChange={(v) => change({ badge: v })} />
          </Row>
        )}
        {desktop && (
          <Row label={t("settings:notifications.taskEvents")} testid="task-events">
            <Switch testid="task-events-switch" checked={prefs.taskEventsToSystem} label={t("settings:notifications.taskEvents")}
              onChange={(v) => change({ taskEventsToSystem: v })} />
          </Row>
        )}
      </Group>

      <Group testid="notify-quiet">
        <Row label={t("settings:notifications.quiet")} hint={t("settings:notifications.quietHint")} testid="quiet-hours">
          <Switch testid="quiet-switch" checked={prefs.quietHours.enabled} label={t("settings:notifications.quiet")}
            onChange={(v) => change({ quietHours: { enabled: v } })} />
        </Row>
        {prefs.quietHours.enabled && (
          <div className="flex flex-wrap items-center gap-4 px-4 py-3" data-row="quiet-times">
            <TimeField testid="quiet-start" label={t("settings:notifications.from")} value={prefs.quietHours.start} onChange={(v) => change({ quietHours: { start: v } })} />
            <TimeField testid="quiet-end" label={t("settings:notifications.to")} value={prefs.quietHours.end} onChange={(v) => change({ quietHours: { end: v } })} />
          </div>
        )}
      </Group>

      <Group title={t("settings:notifications.push")} testid="notify-push">
        <Row label={t(phone ? "settings:notifications.pushPhone" : "settings:notifications.pushDesktop")}
          hint={t(phone ? "settings:notifications.pushPhoneHint" : "settings:notifications.pushDesktopHint")} testid="push">
          <Switch testid="push-switch" checked={prefs.push.enabled} label={t(phone ? "settings:notifications.pushPhone" : "settings:notifications.pushDesktop")}
            onChange={(v) => change({ push: { enabled: v } })} />
        </Row>
        <Row label={t("settings:notifications.pushContent")} hint={t("settings:notifications.pushContentHint")} testid="push-content">
          <Switch testid="push-content-switch" checked={prefs.push.includeContent} disabled={!prefs.push.enabled} label={t("settings:notifications.pushContent")}
            onChange={(v) => change({ push: { includeContent: v } })} />
        </Row>
      </Group>

      <div className="flex flex-col items-start gap-2" data-testid="notify-test">
        <Button testid="test-notification" onClick={test}><BellRing size={14} aria-hidden />{t("settings:notifications.test")}</Button>
        {outcome && <Notice testid="test-outcome">{outcome}</Notice>}
      </div>
    </SectionFrame>
  );
}
