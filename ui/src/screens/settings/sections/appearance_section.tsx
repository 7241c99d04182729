// Appearance: language (stored, then the interface reloads), theme style, light or dark mode,
// accent colour, fonts, zoom and text sizes. Every change applies at once.
import { useMemo, useState } from "react";
import { LANGUAGES, readLanguagePreference, setLanguagePreference, t, type LanguagePreference } from "../../../i18n";
import { flushUiStorage } from "../../../platform/ui_storage";
import { canvasFontProbe, fontStack, offeredFonts, type FontKind, type FontProbe } from "../../../stores/fonts";
import { BODY_FONT_SIZES, BRANDS, CODE_FONT_SIZES, settings, UI_ZOOMS, VISUAL_THEMES, type Settings } from "../../../stores/settings";
import { useStore } from "../../../stores/store";
import { anyTurnRunning } from "../../../stores/turns";
import { ConfirmDialog, Group, Row, SectionFrame, Segmented, Select, Switch } from "../controls";

export const LANGUAGE_NAMES: Record<string, string> = { "en-US": "English", "zh-CN": "简体中文" };

export const BRAND_COLOURS: Record<Settings["brand"], string> = {
  gold: "#d97706", cyan: "#0891b2", teal: "#0d9488", indigo: "#4f46e5", violet: "#7c3aed", magenta: "#c026d3",
};

export interface AppearanceDeps {
  phone: boolean;
  canZoom: boolean;
  probe?: FontProbe;
  reload?: () => void;
  running?: () => boolean;
}

async function reloadNow(): Promise<void> {
  await flushUiStorage().catch(() => undefined);
  window.location.reload();
}

function LanguageRow({ reload, running }: { reload: () => void; running: () => boolean }) {
  const [pref, setPref] = useState<LanguagePreference>(readLanguagePreference());
  const [pending, setPending] = useState<LanguagePreference | null>(null);
  const apply = (next: LanguagePreference) => {
    setLanguagePreference(next);
    setPref(next);
    reload();
  };
  const choose = (next: LanguagePreference) => {
    if (next === pref) return;
    if (running()) setPending(next);
    else apply(next);
  };
  const options = [{ value: "system" as LanguagePreference, label: t("settings:appearance.followSystem") }, ...LANGUAGES.map((l) => ({ value: l as LanguagePreference, label: LANGUAGE_NAMES[l] }))];
  return (
    <Row label={t("settings:appearance.language")} hint={t("settings:appearance.languageHint")} testid="language">
      <Select testid="language-select" value={pref} options={options} onChange={choose} />
      {pending && (
        <ConfirmDialog
          testid="language-confirm" danger={false} title={t("settings:appearance.reloadRunning")} confirmLabel={t("settings:appearance.reloadAnyway")}
          onCancel={() => setPending(null)} onConfirm={() => apply(pending)}
        />
      )}
    </Row>
  );
}

function ThemePreview({ id }: { id: Settings["visualTheme"] }) {
  const side = id === "codex" ? "w-1/4" : "w-1/3";
  const glass = id === "liquid-glass";
  return (
    <div aria-hidden className={`flex h-16 overflow-hidden rounded-lg border border-zinc-200 dark:border-zinc-700 ${glass ? "bg-gradient-to-br from-sky-200 via-indigo-200 to-fuchsia-200 dark:from-sky-900 dark:via-indigo-900 dark:to-fuchsia-900" : "bg-zinc-50 dark:bg-zinc-800"}`}>
      <div className={`${side} ${glass ? "m-1 rounded-md bg-white/50 dark:bg-white/10" : "border-r border-zinc-200 bg-zinc-100 dark:border-zinc-700 dark:bg-zinc-900"}`} />
      <div className="flex flex-1 flex-col gap-1 p-2">
        <div className="h-1.5 w-3/4 rounded bg-zinc-300 dark:bg-zinc-600" />
        <div className="h-1.5 w-1/2 rounded bg-zinc-300 dark:bg-zinc-600" />
        <div className="mt-auto h-3 rounded bg-[var(--brand,#4f46e5)]/60" />
      </div>
    </div>
  );
}

function FontRow({ kind, chosen, probe, onChange }: { kind: FontKind; chosen: string; probe: FontProbe; onChange: (id: string) => void }) {
  const offered = useMemo(() => offeredFonts(kind, chosen, probe), [kind, chosen, probe]);
  const label = (id: string) => t(`settings:appearance.fonts.${id}`, { defaultValue: id });
  return (
    <Row label={t(kind === "sans" ? "settings:appearance.uiFont" : "settings:appearance.codeFont")} testid={kind === "sans" ? "ui-font" : "code-font"}>
      <Select
        testid={kind === "sans" ? "ui-font-select" : "code-font-select"} width="w-56" value={chosen} onChange={onChange}
        options={offered.map((id) => ({ value: id, label: label(id), style: { fontFamily: fontStack(kind, id) } }))}
      />
    </Row>
  );
}

export function AppearanceSection({ phone, canZoom, probe, reload = () => void reloadNow(), running = anyTurnRunning }: AppearanceDeps) {
  const s = useStore(settings().store, (x) => x);
  const store = settings();
  const fontProbe = useMemo(() => probe ?? canvasFontProbe(), [probe]);
  return (
    <SectionFrame id="appearance" title={t("settings:sections.appearance.label")} description={t("settings:sections.appearance.description")}>
      <Group>
        <LanguageRow reload={reload} running={running} />
      </Group>
      <Group title={t("settings:appearance.themeStyle")} testid="visual-themes">
        <div className="grid grid-cols-1 gap-3 p-3 sm:grid-cols-3">
          {VISUAL_THEMES.map((id) => (
            <button
              key={id} type="button" data-visual-theme={id} aria-pressed={s.visualTheme === id} onClick={() => store.setVisualTheme(id)}
              className={`flex cursor-pointer flex-col gap-2 rounded-xl border bg-transparent p-2.5 text-left text-inherit ${s.visualTheme === id ? "border-[var(--brand,#4f46e5)] ring-2 ring-[var(--brand,#4f46e5)]/25" : "border-zinc-200 hover:border-zinc-300 dark:border-zinc-700 dark:hover:border-zinc-600"}`}
            >
              <ThemePreview id={id} />
              <span className="text-[13px] font-medium">{t(`settings:appearance.visual.${id}.name`)}</span>
              <span className="text-[12px] leading-4 text-zinc-500 dark:text-zinc-400">{t(`settings:appearance.visual.${id}.description`)}</span>
            </button>
          ))}
        </div>
      </Group>
      <Group>
        <Row label={t("settings:appearance.mode")} testid="theme">
          <Segmented
            testid="theme-mode" value={s.theme} onChange={(v) => store.setTheme(v)}
            options={[
              { value: "light", label: t("settings:appearance.light") },
              { value: "dark", label: t("settings:appearance.dark") },
              { value: "system", label: t("settings:appearance.followSystem") },
            ]}
          />
        </Row>
        <Row label={t("settings:appearance.accent")} testid="brand">
          <div className="flex gap-2" role="radiogroup" data-testid="brand-swatches">
            {BRANDS.map((b) => (
              <button
                key={b} type="button" role="radio" aria-checked={s.brand === b} aria-label={t(`settings:appearance.brands.${b}`)} title={t(`settings:appearance.brands.${b}`)}
                data-brand-option={b} onClick={() => store.setBrand(b)} style={{ background: BRAND_COLOURS[b] }}
                className={`h-6 w-6 cursor-pointer rounded-full border-2 p-0 ${s.brand === b ? "border-zinc-900 ring-2 ring-white dark:border-white dark:ring-zinc-900" : "border-transparent"}`}
              />
            ))}
          </div>
        </Row>
      </Group>
      <Group title={t("settings:appearance.textGroup")}>
        {!phone && <FontRow kind="sans" chosen={s.uiFont} probe={fontProbe} onChange={(id) => store.setUiFont(id)} />}
        <FontRow kind="mono" chosen={s.codeFont} probe={fontProbe} onChange={(id) => store.setCodeFont(id)} />
        <Row label={t("settings:appearance.bodySize")} testid="body-size">
          <Select testid="body-size-select" width="w-28" value={s.bodyFontSize} onChange={(n) => store.setBodyFontSize(n)} options={BODY_FONT_SIZES.map((n) => ({ value: n, label: `${n}px` }))} />
        </Row>
        <Row label={t("settings:appearance.codeSize")} testid="code-size">
          <Select testid="code-size-select" width="w-28" value={s.codeFontSize} onChange={(n) => store.setCodeFontSize(n)} options={CODE_FONT_SIZES.map((n) => ({ value: n, label: `${n}px` }))} />
        </Row>
        {canZoom && (
          <Row label={t("settings:appearance.zoom")} hint={t("settings:appearance.zoomHint")} testid="zoom">
            <Select testid="zoom-select" width="w-28" value={s.uiZoom} onChange={(z) => store.setUiZoom(z)} options={UI_ZOOMS.map((z) => ({ value: z, label: `${Math.round(z * 100)}%` }))} />
          </Row>
        )}
        {phone && (
          <Row label={t("settings:appearance.pinchZoom")} testid="pinch-zoom">
            <Switch testid="pinch-zoom-switch" checked={s.pinchZoom} onChange={(v) => store.setPinchZoom(v)} />
          </Row>
        )}
      </Group>
    </SectionFrame>
  );
}
