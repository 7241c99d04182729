// Account: e-mail, balance (details and top-up), UID and registration date; remote control of
// this computer with its device name; QR sign-in approval; the signed-in devices; and the
// danger zone (sign out, clear all sessions), each behind a confirmation.
import { ExternalLink, QrCode, Smartphone } from "lucide-react";
import { useState } from "react";
import { currentApiEnv } from "../../../api/envs";
import { auth } from "../../../auth";
import { defaultDeviceName, normaliseDeviceName, DEVICE_NAME_MAX_LENGTH } from "../../../auth/device";
import { conversationService } from "../../../agent/repo/shared";
import { t } from "../../../i18n";
import { capabilities } from "../../../platform/capabilities";
import { navigate } from "../../../router/router";
import { settings } from "../../../stores/settings";
import { useStore } from "../../../stores/store";
import { openExternalLink } from "../../../util/clipboard";
import { toaster } from "../../../util/toasts";
import { timeOf } from "./login_sessions";
import { Button, CommitField, ConfirmDialog, Group, Row, SectionFrame, Switch } from "../controls";
import { DevicesDialog } from "./devices_dialog";

export const TOP_UP_PATH = "/vek-agent/topup";

// The balance as the account answer carries it, when it does.
export function balanceOf(user: Record<string, unknown> | null): number | null {
  for (const key of ["balance", "credits", "quota"]) {
    const v = user?.[key];
    const n = typeof v === "string" && v.trim() ? Number(v) : v;
    if (typeof n === "number" && Number.isFinite(n)) return n;
  }
  return null;
}

export interface AccountActions {
  signOut(): Promise<void>;
  clearSessions(): Promise<void>;
  topUp(): void;
}

function defaultActions(): AccountActions {
  return {
    signOut: () => auth().logout(),
    clearSessions: () => conversationService().clearAll(),
    topUp: () => void openExternalLink(currentApiEnv().site + TOP_UP_PATH),
  };
}

type Asking = "signOut" | "clear" | null;

export function AccountSection({ phone, actions }: { phone: boolean; actions?: AccountActions }) {
  const [act] = useState(() => actions ?? defaultActions());
  const user = useStore(auth().store, (s) => s.user) as Record<string, unknown> | null;
  const remote = useStore(settings().store, (x) => x.remoteControlEnabled);
  const name = useStore(settings().store, (x) => x.remoteDeviceName);
  const [asking, setAsking] = useState<Asking>(null);
  const [devices, setDevices] = useState(false);
  const email = typeof user?.email === "string" ? user.email : "";
  const balance = balanceOf(user);
  const registered = timeOf(user?.created_at ?? user?.createdAt ?? user?.register_time);
  const dash = "—";

  return (
    <SectionFrame id="account" title={t("settings:sections.account.label")} description={t("settings:sections.account.description")}>
      <Group>
        <Row label={t("settings:account.email")} testid="email"><span data-testid="account-email" className="text-[13px]">{email || dash}</span></Row>
        <Row label={t("settings:account.balance")} hint={t("settings:account.topUpHint")} testid="balance">
          <span data-testid="account-balance" className="mr-2 text-[13px] tabular-nums">{balance === null ? dash : t("settings:account.credits", { amount: balance.toLocaleString() })}</span>
          <Button testid="account-details" onClick={() => navigate("/settings", { search: { tab: "usage" } })}>{t("settings:account.details")}</Button>
          <Button testid="account-top-up" kind="primary" onClick={act.topUp}>{t("settings:account.topUp")}<ExternalLink size={13} aria-hidden /></Button>
        </Row>
        <Row label={t("settings:account.uid")} testid="uid"><span data-testid="account-uid" className="font-mono text-[13px]">{user?.id !== undefined ? String(user.id) : dash}</span></Row>
        <Row label={t("settings:account.registered")} testid="registered"><span className="text-[13px]">{registered ? new Date(registered).toLocaleDateString() : dash}</span></Row>
      </Group>

      {!phone && (
        <Group title={t("settings:account.remoteGroup")}>
          <Row label={t("settings:account.allowRemote")} hint={t("settings:account.allowRemoteHint")} testid="allow-remote">
            <Switch testid="allow-remote-switch" checked={remote} onChange={(v) => settings().setRemoteControlEnabled(v)} label={t("settings:account.allowRemote")} />
          </Row>
          {remote && (
            <Row label={t("settings:account.deviceName")} testid="device-name">
              <CommitField
                testid="device-name-input" value={name} maxLength={DEVICE_NAME_MAX_LENGTH} width="w-56"
                placeholder={defaultDeviceName(capabilities().os, email)} onCommit={(v) => settings().setRemoteDeviceName(normaliseDeviceName(v))}
              />
            </Row>
          )}
          <Row label={t("settings:sections.connections.label")} hint={t("settings:sections.connections.description")} testid="connections-entry">
            <Button testid="open-connections" onClick={() => navigate("/settings", { search: { tab: "connections" } })}>{t("settings:account.open")}</Button>
          </Row>
        </Group>
      )}

      <Group title={t("settings:account.signInGroup")}>
        <Row label={t("settings:account.qrApprove")} hint={t("settings:account.qrApproveHint")} testid="qr-approve">
          <Button testid="open-qr-auth" onClick={() => navigate("/qr-auth")}><QrCode size={14} aria-hidden />{t("settings:account.open")}</Button>
        </Row>
        <Row label={t("settings:devices.title")} hint={t("settings:account.devicesHint")} testid="devices">
          <Button testid="open-devices" onClick={() => setDevices(true)}><Smartphone size={14} aria-hidden />{t("settings:account.manage")}</Button>
        </Row>
      </Group>

      <Group title={t("settings:account.danger")} testid="danger-zone">
        <Row label={t("settings:account.signOut")} hint={t("settings:account.signOutHint")} testid="sign-out">
          <Button testid="sign-out" kind="danger" onClick={() => setAsking("signOut")}>{t("settings:account.signOut")}</Button>
        </Row>
        <Row label={t("settings:account.clearSessions")} hint={t("settings:account.clearSessionsHint")} testid="clear-sessions">
          <Button testid="clear-sessions" kind="danger" onClick={() => setAsking("clear")}>{t("settings:account.clearSessions")}</Button>
        </Row>
      </Group>

      {asking === "signOut" && (
        <ConfirmDialog
          testid="sign-out-confirm" title={t("settings:account.signOutConfirm")} body={t("settings:account.signOutConfirmBody")} confirmLabel={t("settings:account.signOut")}
          onCancel={() => setAsking(null)}
          onConfirm={async () => {
            await act.signOut();
            setAsking(null);
          }}
        />
      )}
      {asking === "clear" && (
        <ConfirmDialog
          testid="clear-confirm" title={t("settings:account.clearConfirm")} body={t("settings:account.clearConfirmBody")} confirmLabel={t("settings:account.clearSessions")}
          onCancel={() => setAsking(null)}
          onConfirm={async () => {
            await act.clearSessions();
            setAsking(null);
            toaster.push("ok", t("settings:account.cleared"));
          }}
        />
      )}
      {devices && <DevicesDialog onClose={() => setDevices(false)} />}
    </SectionFrame>
  );
}
