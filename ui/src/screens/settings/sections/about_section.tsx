// About: the product with its tagline, the version with the update state (a manual check,
// then install and restart through the update store), feedback (the user's own and a new
// one), the usage-statistics switch and the privacy policy.
import { ExternalLink, Sparkles } from "lucide-react";
import { useEffect, useState } from "react";
import { currentApiEnv } from "../../../api/envs";
import { openFeedback, openMyFeedback } from "../../../crash/feedback_open";
import { t } from "../../../i18n";
import { appVersion } from "../../../platform/adapter";
import { railBadges } from "../../../stores/rail_badges";
import { useStore } from "../../../stores/store";
import { telemetryConsent, type TelemetryConsent } from "../../../stores/telemetry_consent";
import { updates, type UpdateState, type Updates } from "../../../stores/updates";
import { openExternalLink } from "../../../util/clipboard";
import { isUnknownCommand } from "./system_section";
import { Button, Group, Notice, Row, SectionFrame, Switch } from "../controls";

export const PRIVACY_PATH = "/vek-agent/privacy";

function errorText(err: unknown): string {
  if (isUnknownCommand(err)) return t("settings:about.noUpdater");
  return err instanceof Error ? err.message : String(err);
}

function UpdateResult({ state, updater }: { state: UpdateState; updater: Updates }) {
  switch (state.stage) {
    case "idle":
      return null;
    case "checking":
      return <Notice>{t("settings:about.checking")}</Notice>;
    case "none":
      return <Notice tone="ok">{t("settings:about.latest")}</Notice>;
    case "available":
      return (
        <div className="flex items-center justify-between gap-3">
          <Notice tone="ok">{t("settings:about.available", { version: state.version ?? "" })}</Notice>
          <Button testid="install-update" kind="primary" onClick={() => void updater.install()}>{t("settings:about.install")}</Button>
        </div>
      );
    case "downloading":
    case "installing":
      return <Notice>{t("settings:about.downloading")}</Notice>;
    case "ready":
      return (
        <div className="flex items-center justify-between gap-3">
          <Notice tone="ok">{t("settings:about.ready")}</Notice>
          <Button testid="restart-update" kind="primary" onClick={() => void updater.relaunch()}>{t("settings:about.restart")}</Button>
        </div>
      );
    case "error":
      return <Notice tone="error">{errorText(state.error)}</Notice>;
  }
}

export interface AboutSectionProps {
  version?: () => Promise<string>;
  updater?: Updates;
  consent?: TelemetryConsent;
}

export function AboutSection({ version: given, updater = updates(), consent = telemetryConsent() }: AboutSectionProps) {
  const [version, setVersion] = useState<string | null>(null);
  const state = useStore(updater.store, (s) => s);
  const statistics = useStore(consent.store, (s) => s.enabled);
  const feedbackUnread = useStore(railBadges, (s) => s.feedbackUnread);
  useEffect(() => {
    let live = true;
    (given ?? appVersion)().then((v) => live && setVersion(v), () => live && setVersion("unknown"));
    return () => {
      live = false;
    };
  }, [given]);
  const canUpdate = updater.available();
  return (
    <SectionFrame id="about" title={t("settings:sections.about.label")} description={t("settings:sections.about.description")}>
      <div className="flex items-center gap-4 rounded-xl border border-zinc-200 bg-white p-5 dark:border-zinc-800 dark:bg-zinc-900/60">
        <div className="flex h-12 w-12 items-center justify-center rounded-xl bg-[var(--brand,#4f46e5)] text-white"><Sparkles size={24} aria-hidden /></div>
        <div>
          <div className="text-[17px] font-semibold">Vek Agent</div>
          <div className="text-[13px] text-zinc-500 dark:text-zinc-400">{t("settings:about.tagline")}</div>
        </div>
      </div>
      <Group>
        <Row label={t("settings:about.version")} hint={canUpdate ? t("settings:about.channelDesktop") : t("settings:about.channelNone")} testid="version">
          <span data-testid="app-version" className="font-mono text-[13px]">{version ?? "…"}</span>
          {canUpdate && <Button testid="check-updates" disabled={state.stage === "checking"} onClick={() => void updater.check()}>{t("settings:about.check")}</Button>}
        </Row>
        {state.stage !== "idle" && (
          <div className="px-4 py-3" data-testid="update-result" data-stage={state.stage}>
            <UpdateResult state={state} updater={updater} />
          </div>
        )}
      </Group>
      <Group title={t("settings:about.feedback")} testid="feedback">
        <Row label={t("settings:about.myFeedback")} hint={feedbackUnread ? t("settings:about.newReplies") : undefined} testid="my-feedback">
          {feedbackUnread && <span data-dot="feedback" aria-hidden className="h-2 w-2 rounded-full bg-red-500" />}
          <Button testid="open-my-feedback" onClick={openMyFeedback}>{t("settings:about.open")}</Button>
        </Row>
        <Row label={t("settings:about.writeFeedback")} testid="write-feedback">
          <Button testid="open-feedback" onClick={() => openFeedback()}>{t("settings:about.write")}</Button>
        </Row>
      </Group>
      <Group>
        <Row label={t("settings:about.statistics")} hint={t("settings:about.statisticsHint")} testid="statistics">
          <Switch testid="statistics-switch" checked={statistics} label={t("settings:about.statistics")} onChange={(on) => consent.set(on)} />
        </Row>
        <Row label={t("settings:about.privacy")} testid="privacy">
          <Button testid="privacy-link" onClick={() => void openExternalLink(currentApiEnv().site + PRIVACY_PATH)}>{t("settings:about.open")}<ExternalLink size={13} aria-hidden /></Button>
        </Row>
      </Group>
    </SectionFrame>
  );
}
