// The account menu at the foot of the navigation rail: the e-mail address (opening the account
// settings) with the credit balance, the daily check-in while today's is not done, top-up (with
// the live promotion's bonus), usage, the share centre (marked while share feedback is unseen),
// settings and sign out, all from the signed-in account as the sign-in store holds it.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { BarChart3, CalendarCheck, CreditCard, LogOut, Settings, Share2 } from "lucide-react";
import { useEffect, useState } from "react";
import { backend } from "../api/backend";
import { api } from "../api/client";
import { currentApiEnv } from "../api/envs";
import { auth } from "../auth";
import { checkedInToday, checkIn, checkinAmount, type CheckInOutcome } from "../auth/checkin";
import { livePromotionPercent } from "../auth/promotion";
import type { Account } from "../auth/service";
import { currentLanguage, t } from "../i18n";
import { navigate } from "../router/router";
import { balanceOf, TOP_UP_PATH } from "../screens/settings/sections/account_section";
import { feedbackState } from "../stores/share_feedback";
import { useStore } from "../stores/store";
import { openExternalLink } from "../util/clipboard";
import { toaster } from "../util/toasts";
import { menuContent, menuItem } from "./session_actions";

export interface AccountMenuActions {
  checkIn(): Promise<CheckInOutcome>;
  topUp(): void;
  signOut(): Promise<void>;
}

function defaultActions(): AccountMenuActions {
  return {
    checkIn: () => checkIn({ checkin: () => backend(api()).checkin({}), refreshAccount: () => auth().refreshAccount() }),
    topUp: () => void openExternalLink(currentApiEnv().site + TOP_UP_PATH),
    signOut: () => auth().logout(),
  };
}

const amountText = (n: number) => n.toLocaleString(currentLanguage());
// How often a promotion's start or end is looked at again.
const PROMOTION_RECHECK_MS = 60_000;

function useNow(everyMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(id);
  }, [everyMs]);
  return now;
}

export function announceCheckIn(outcome: CheckInOutcome): void {
  if (outcome.kind === "granted") toaster.push("ok", t("shell:account.checkedIn", { amount: amountText(outcome.amount) }));
  else if (outcome.kind === "already") toaster.push("info", t("shell:account.alreadyCheckedIn"));
  else if (outcome.kind === "failed") toaster.push("danger", t("shell:account.checkInFailed"), { description: outcome.message });
  else toaster.push("danger", t("shell:account.checkInFailed"), { description: t("shell:account.networkError") });
}

function Initial({ email }: { email: string }) {
  return (
    <span className="inline-flex size-7 items-center justify-center rounded-full bg-indigo-600 text-[12px] font-semibold uppercase text-white" aria-hidden>
      {email.trim().charAt(0) || "?"}
    </span>
  );
}

export function AccountMenu({ className = "", actions }: { className?: string; actions?: AccountMenuActions }) {
  const [act] = useState(() => actions ?? defaultActions());
  const user = useStore(auth().store, (s) => s.user) as Account | null;
  const [checking, setChecking] = useState(false);
  const shareUnseen = useStore(feedbackState, (s) => s.unseen > 0);
  const now = useNow(PROMOTION_RECHECK_MS);
  if (!user) return null;
  const bonus = livePromotionPercent(user, now);
  const email = typeof user.email === "string" ? user.email : "";
  const balance = balanceOf(user as Record<string, unknown>);
  const runCheckIn = () => {
    setChecking(true);
    void act.checkIn().then(announceCheckIn).finally(() => setChecking(false));
  };
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className={className} data-action="account-menu" aria-label={t("shell:account.menu")} title={email || t("shell:account.menu")}>
          <Initial email={email} />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className={menuContent + " w-64"} side="right" align="end" sideOffset={6} data-account-menu="">
          <DropdownMenu.Item className={menuItem + " items-start"} data-menu="account" onSelect={() => navigate("/settings", { search: { tab: "account" } })}>
            <Initial email={email} />
            <span className="min-w-0 flex-1">
              <span className="block truncate font-medium" data-account-email="">{email || t("shell:account.noEmail")}</span>
              <span className="block text-[12px] text-zinc-500" data-account-credits="">
                {balance === null ? "—" : t("shell:account.credits", { amount: amountText(balance) })}
              </span>
            </span>
          </DropdownMenu.Item>
          <DropdownMenu.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-700" />
          {!checkedInToday(user) && (
            <DropdownMenu.Item className={menuItem} data-menu="check-in" disabled={checking} onSelect={runCheckIn}>
              <CalendarCheck size={14} />{t("shell:account.checkIn", { amount: amountText(checkinAmount(user)) })}
            </DropdownMenu.Item>
          )}
          <DropdownMenu.Item className={menuItem} data-menu="top-up" onSelect={act.topUp}>
            <CreditCard size={14} /><span className="flex-1">{t("shell:account.topUp")}</span>
            {bonus !== null && <span className="rounded-full bg-amber-500/15 px-1.5 text-[11px] font-medium text-amber-700 dark:text-amber-300" data-bonus="">{t("shell:account.bonus", { percent: bonus })}</span>}
          </DropdownMenu.Item>
          <DropdownMenu.Item className={menuItem} data-menu="usage" onSelect={() => navigate("/settings", { search: { tab: "usage" } })}>
            <BarChart3 size={14} />{t("shell:account.usage")}
          </DropdownMenu.Item>
          <DropdownMenu.Item className={menuItem} data-menu="share-invite" onSelect={() => navigate("/settings", { search: { tab: "share" } })}>
            <Share2 size={14} /><span className="flex-1">{t("shell:account.shareInvite")}</span>
            {shareUnseen && <span className="size-1.5 rounded-full bg-rose-500" data-dot="" aria-label={t("shell:account.shareUnseen")} />}
          </DropdownMenu.Item>
          <DropdownMenu.Item className={menuItem} data-menu="settings" onSelect={() => navigate("/settings")}>
            <Settings size={14} />{t("shell:account.settings")}
          </DropdownMenu.Item>
          <DropdownMenu.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-700" />
          <DropdownMenu.Item className={menuItem + " text-red-600 dark:text-red-400"} data-menu="sign-out" onSelect={() => void act.signOut()}>
            <LogOut size={14} />{t("shell:account.signOut")}
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
