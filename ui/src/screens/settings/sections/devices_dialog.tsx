// The signed-in devices dialog: every sign-in of the account with its device, version, last
// activity and first sign-in; signing one device or all others out, each after a question.
import * as Dialog from "@radix-ui/react-dialog";
import { Monitor, RefreshCw, X } from "lucide-react";
import { useEffect, useState } from "react";
import { api } from "../../../api/client";
import { backend } from "../../../api/backend";
import { auth } from "../../../auth";
import { t } from "../../../i18n";
import { toaster } from "../../../util/toasts";
import { Button, ConfirmDialog, Notice } from "../controls";
import { deviceLabel, lastActiveText, loginRows, methodName, place, type LoginRow } from "./login_sessions";

export interface DevicesBackend {
  list(): Promise<unknown>;
  revoke(sid: string): Promise<unknown>;
  revokeOthers(): Promise<unknown>;
  reissue(): Promise<void>;
  signOutHere(): Promise<void>;
}

function defaultBackend(): DevicesBackend {
  const b = backend(api());
  return {
    list: () => b.loginSessions(),
    revoke: (sid) => b.loginSessionRevoke(sid),
    revokeOthers: () => b.loginSessionsRevokeOthers(),
    reissue: () => auth().reissueRefreshToken(),
    signOutHere: () => auth().logout(),
  };
}

type Asking = { kind: "one"; row: LoginRow } | { kind: "others" } | null;

export function DevicesDialog({ onClose, deps, now = Date.now }: { onClose: () => void; deps?: DevicesBackend; now?: () => number }) {
  const [b] = useState(() => deps ?? defaultBackend());
  const [rows, setRows] = useState<LoginRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<Asking>(null);

  const load = async () => {
    setError(null);
    try {
      setRows(loginRows(await b.list()));
    } catch (err) {
      setRows([]);
      setError(err instanceof Error ? err.message : String(err));
    }
  };
  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const signOut = async (row: LoginRow) => {
    if (row.current) {
      setAsking(null);
      onClose();
      await b.signOutHere();
      return;
    }
    await b.revoke(row.sid);
    setAsking(null);
    toaster.push("info", t("settings:devices.signedOut"));
    await load();
  };
  const signOutOthers = async () => {
    const answer = (await b.revokeOthers()) as { revoked?: unknown } | null;
    await b.reissue().catch(() => undefined);
    setAsking(null);
    toaster.push("info", t("settings:devices.signedOutOthers", { count: Number(answer?.revoked ?? 0) }));
    await load();
  };

  const others = (rows ?? []).some((r) => !r.current);
  return (
    <Dialog.Root open onOpenChange={(open) => open || onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[90] bg-black/40" />
        <Dialog.Content
          data-testid="devices-dialog"
          tabIndex={-1}
          // The dialog itself takes the focus: a ring on "Refresh" would read as a choice.
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            (e.currentTarget as HTMLElement | null)?.focus();
          }}
          className="fixed left-1/2 top-1/2 z-[91] flex max-h-[calc(100vh-64px)] w-[min(640px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-2xl border border-zinc-200 bg-white text-zinc-900 shadow-2xl outline-none dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
        >
          <div className="flex items-center gap-3 border-b border-zinc-200 px-5 py-4 dark:border-zinc-800">
            <Dialog.Title className="m-0 flex-1 text-[16px] font-semibold">{t("settings:devices.title")}</Dialog.Title>
            <Dialog.Description className="sr-only">{t("settings:devices.title")}</Dialog.Description>
            <Button testid="devices-refresh" onClick={() => void load()}><RefreshCw size={14} aria-hidden />{t("settings:devices.refresh")}</Button>
            <Dialog.Close asChild>
              <button type="button" aria-label={t("settings:common.close")} className="cursor-pointer rounded-md border-0 bg-transparent p-1 text-zinc-400 hover:bg-zinc-100 hover:text-zinc-700 dark:hover:bg-zinc-800 dark:hover:text-zinc-200">
                <X size={18} aria-hidden />
              </button>
            </Dialog.Close>
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto px-5 py-3">
            {rows === null ? (
              <Notice>{t("settings:common.loading")}</Notice>
            ) : rows.length === 0 ? (
              <p data-testid="devices-empty" className="m-0 py-8 text-center text-[13px] text-zinc-500">{error ?? t("settings:devices.none")}</p>
            ) : (
              <ul className="m-0 flex list-none flex-col divide-y divide-zinc-200 p-0 dark:divide-zinc-800">
                {rows.map((r) => (
                  <li key={r.sid} data-sid={r.sid} className="flex items-start gap-3 py-3">
                    <Monitor size={18} className="mt-0.5 shrink-0 text-zinc-400" aria-hidden />
                    <div className="min-w-0 flex-1 text-[13px] leading-5">
                      <div className="flex flex-wrap items-center gap-2 font-medium">
                        <span className="break-all">{deviceLabel(r)}</span>
                        {r.current && <span data-testid="this-device" className="rounded-full bg-emerald-100 px-2 text-[11px] text-emerald-700 dark:bg-emerald-500/15 dark:text-emerald-300">{t("settings:devices.thisDevice")}</span>}
                        {r.version && <span className="text-zinc-500">v{r.version}</span>}
                      </div>
                      <div className="text-zinc-500 dark:text-zinc-400">
                        {t("settings:devices.lastActive", { time: lastActiveText(r.lastActive, now()) })}
                        {place(r.lastIp, r.lastRegion) && ` · ${place(r.lastIp, r.lastRegion)}`}
                      </div>
                      <div className="text-zinc-500 dark:text-zinc-400">
                        {t("settings:devices.signedIn", { time: r.signedIn ? new Date(r.signedIn).toLocaleString() : "—", method: methodName(r.method) })}
                        {place(r.firstIp, r.firstRegion) && ` · ${place(r.firstIp, r.firstRegion)}`}
                      </div>
                    </div>
                    <Button testid="device-sign-out" kind="danger" onClick={() => setAsking({ kind: "one", row: r })}>{t("settings:devices.signOut")}</Button>
                  </li>
                ))}
              </ul>
            )}
          </div>
          {others && (
            <div className="flex justify-end border-t border-zinc-200 px-5 py-3 dark:border-zinc-800">
              <Button testid="devices-sign-out-others" kind="danger" onClick={() => setAsking({ kind: "others" })}>{t("settings:devices.signOutOthers")}</Button>
            </div>
          )}
          {asking?.kind === "one" && (
            <ConfirmDialog
              testid="device-confirm" title={t("settings:devices.confirmOne")} body={deviceLabel(asking.row)} confirmLabel={t("settings:devices.signOut")}
              onCancel={() => setAsking(null)} onConfirm={() => signOut(asking.row)}
            />
          )}
          {asking?.kind === "others" && (
            <ConfirmDialog
              testid="device-confirm" title={t("settings:devices.confirmOthers")} body={t("settings:devices.confirmOthersBody")} confirmLabel={t("settings:devices.signOutOthers")}
              onCancel={() => setAsking(null)} onConfirm={signOutOthers}
            />
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
