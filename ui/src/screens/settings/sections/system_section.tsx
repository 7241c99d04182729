// System: launch at login through the native autostart commands, and what closing the window
// does. A build without those commands shows the switch disabled and says why.
import { useEffect, useState } from "react";
import { t } from "../../../i18n";
import { platform } from "../../../platform/adapter";
import { Group, Notice, Row, SectionFrame, Switch } from "../controls";

type Native = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

type Autostart = { kind: "loading" } | { kind: "ready"; enabled: boolean } | { kind: "unavailable" } | { kind: "failed"; message: string };

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));
// The host answers a command it does not have with "Command <name> not found".
export const isUnknownCommand = (err: unknown) => /Command \S+ not found/.test(messageOf(err));

function defaultNative(): Native | null {
  const p = platform();
  return p.kind === "native" ? (command, args) => p.native(command, args) : null;
}

export function SystemSection({ native = defaultNative() }: { native?: Native | null }) {
  const [state, setState] = useState<Autostart>({ kind: "loading" });
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!native) return setState({ kind: "unavailable" });
    native("autostart_status", {}).then(
      (v) => setState({ kind: "ready", enabled: v === true }),
      (err) => setState(isUnknownCommand(err) ? { kind: "unavailable" } : { kind: "failed", message: messageOf(err) }),
    );
  }, [native]);
  const change = async (enabled: boolean) => {
    if (!native) return;
    setBusy(true);
    try {
      const now = await native("autostart_set", { enabled });
      setState({ kind: "ready", enabled: now === true });
    } catch (err) {
      setState(isUnknownCommand(err) ? { kind: "unavailable" } : { kind: "failed", message: messageOf(err) });
    } finally {
      setBusy(false);
    }
  };
  const enabled = state.kind === "ready" && state.enabled;
  return (
    <SectionFrame id="system" title={t("settings:sections.system.label")} description={t("settings:sections.system.description")}>
      <Group>
        <Row
          label={t("settings:system.autostart")} testid="autostart"
          hint={
            state.kind === "unavailable" ? <span data-testid="autostart-unavailable">{t("settings:system.autostartUnavailable")}</span>
              : state.kind === "failed" ? <Notice tone="error" testid="autostart-error">{state.message}</Notice>
                : t("settings:system.autostartHint")
          }
        >
          <Switch testid="autostart-switch" checked={enabled} disabled={busy || state.kind !== "ready"} onChange={(v) => void change(v)} label={t("settings:system.autostart")} />
        </Row>
        <Row label={t("settings:system.closing")} hint={t("settings:system.closingHint")} testid="closing">
          <span className="text-[13px] text-zinc-600 dark:text-zinc-300">{t("settings:system.hidesToTray")}</span>
        </Row>
      </Group>
    </SectionFrame>
  );
}
