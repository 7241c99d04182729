// About: the product with its tagline, the version, a manual update check through the
// updater (when the host has one) and the privacy policy.
import { ExternalLink, Sparkles } from "lucide-react";
import { useEffect, useState } from "react";
import { currentApiEnv } from "../../../api/envs";
import { t } from "../../../i18n";
import { appVersion, platform } from "../../../platform/adapter";
import { openExternalLink } from "../../../util/clipboard";
import { isUnknownCommand } from "./system_section";
import { Button, Group, Notice, Row, SectionFrame } from "../controls";

export const PRIVACY_PATH = "/vek-agent/privacy";

type Check = { kind: "idle" } | { kind: "checking" } | { kind: "latest" } | { kind: "available"; version: string } | { kind: "error"; message: string };

export type UpdateCheck = () => Promise<{ version?: string } | null>;

function defaultCheck(): UpdateCheck | null {
  const p = platform();
  return p.kind === "native" ? async () => (await p.native("plugin:updater|check", {})) as { version?: string } | null : null;
}

export function AboutSection({ version: given, check = defaultCheck() }: { version?: () => Promise<string>; check?: UpdateCheck | null }) {
  const [version, setVersion] = useState<string | null>(null);
  const [state, setState] = useState<Check>({ kind: "idle" });
  useEffect(() => {
    let live = true;
    (given ?? appVersion)().then((v) => live && setVersion(v), () => live && setVersion("unknown"));
    return () => {
      live = false;
    };
  }, [given]);
  const run = async () => {
    if (!check) return;
    setState({ kind: "checking" });
    try {
      const found = await check();
      setState(found?.version ? { kind: "available", version: found.version } : { kind: "latest" });
    } catch (err) {
      setState({ kind: "error", message: isUnknownCommand(err) ? t("settings:about.noUpdater") : err instanceof Error ? err.message : String(err) });
    }
  };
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
        <Row label={t("settings:about.version")} hint={check ? t("settings:about.channelDesktop") : t("settings:about.channelNone")} testid="version">
          <span data-testid="app-version" className="font-mono text-[13px]">{version ?? "…"}</span>
          {check && <Button testid="check-updates" disabled={state.kind === "checking"} onClick={() => void run()}>{t("settings:about.check")}</Button>}
        </Row>
        {state.kind !== "idle" && (
          <div className="px-4 py-3" data-testid="update-result">
            {state.kind === "checking" && <Notice>{t("settings:about.checking")}</Notice>}
            {state.kind === "latest" && <Notice tone="ok">{t("settings:about.latest")}</Notice>}
            {state.kind === "available" && <Notice tone="ok">{t("settings:about.available", { version: state.version })}</Notice>}
            {state.kind === "error" && <Notice tone="error">{state.message}</Notice>}
          </div>
        )}
        <Row label={t("settings:about.privacy")} testid="privacy">
          <Button testid="privacy-link" onClick={() => void openExternalLink(currentApiEnv().site + PRIVACY_PATH)}>{t("settings:about.open")}<ExternalLink size={13} aria-hidden /></Button>
        </Row>
      </Group>
    </SectionFrame>
  );
}
