// The "Task models" dialog: which model each internal task runs on (following the main model
// or a fixed group and model), the default image and video models, and the web search engine.
// Each model is listed with its price label.
import { useEffect, useMemo, useRef, useState } from "react";
import { gatewayStore, mergeGatewayGroups } from "../../agent/gateways";
import { DEFAULT_GROUP, isGatewayGroup, type ModelGroup } from "../../agent/catalogue";
import { backend } from "../../api/backend";
import { currentFormFactor, onFormFactor } from "../../platform/capabilities";
import { auth } from "../../auth";
import { t } from "../../i18n";
import { settings, TASKS, taskModelsSignature, type Task, type TaskModelChoice } from "../../stores/settings";
import { useStore } from "../../stores/store";
import { PriceTag } from "./gateways_section";

export const DEFAULT_IMAGE_MODEL = "gpt-image-2";
export const DEFAULT_VIDEO_MODEL = "veo3.1";
const IMAGE_NAME = /image|dall-e|flux|imagen|seedream/i;
const VIDEO_NAME = /veo|video|sora|kling|hailuo|minimax-h/i;

type Use = "chat" | "image" | "video";

function usesOf(name: string): Use {
  if (VIDEO_NAME.test(name)) return "video";
  if (IMAGE_NAME.test(name)) return "image";
  return "chat";
}

// The models a group offers for one use; tasks may also run on image-capable chat groups.
export function groupModelsFor(group: ModelGroup | undefined, use: Use): string[] {
  if (!group) return [];
  const names = new Set<string>();
  for (const m of group.models ?? []) if (m !== "*") names.add(m);
  if (group.models?.includes("*")) for (const m of Object.keys(group.pricing ?? {})) names.add(m);
  return [...names].filter((n) => (use === "chat" ? usesOf(n) !== "video" : usesOf(n) === use));
}

// Narrower than this, the dialog takes its phone form even on a desktop window.
export const PHONE_LAYOUT_MAX_WIDTH = 599;
const PHONE_QUERY = `(max-width: ${PHONE_LAYOUT_MAX_WIDTH}px)`;

function isPhoneLayout(): boolean {
  if (currentFormFactor() === "phone") return true;
  return typeof matchMedia === "function" && matchMedia(PHONE_QUERY).matches;
}

// The phone form: on a phone, or in a window too narrow for the desktop rows.
export function usePhoneLayout(): boolean {
  const [phone, setPhone] = useState(isPhoneLayout);
  useEffect(() => {
    const update = () => setPhone(isPhoneLayout());
    const offForm = onFormFactor(update);
    const query = typeof matchMedia === "function" ? matchMedia(PHONE_QUERY) : null;
    query?.addEventListener?.("change", update);
    update();
    return () => {
      offForm();
      query?.removeEventListener?.("change", update);
    };
  }, []);
  return phone;
}

function useGroups(): ModelGroup[] {
  const gateways = useStore(gatewayStore().store, (s) => s.gateways);
  const [own, setOwn] = useState<ModelGroup[]>([]);
  useEffect(() => {
    gatewayStore().load().catch(() => undefined);
    let live = true;
    Promise.resolve(backend().groups())
      .then((list) => {
        if (live) setOwn((list as ModelGroup[]).filter((g) => g && typeof g.code === "string" && !isGatewayGroup(g.code)));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return useMemo(() => mergeGatewayGroups(own, gateways), [own, gateways]);
}

function groupName(groups: readonly ModelGroup[], code: string | undefined): string {
  const g = groups.find((x) => x.code === code);
  return g?.name || code || DEFAULT_GROUP;
}

function mainModel(): { model: string; group: string } {
  const user = auth().store.get().user as Record<string, any> | null;
  const s = (user?.settings ?? {}) as Record<string, unknown>;
  const model = (typeof s.model === "string" && s.model) || (typeof user?.model === "string" ? user.model : "") || "";
  const group = (typeof s.groupCode === "string" && s.groupCode) || (typeof user?.group === "string" ? user.group : "") || DEFAULT_GROUP;
  return { model, group };
}

function GroupPicker({ groups, value, onPick }: { groups: ModelGroup[]; value: string; onPick: (code: string) => void }) {
  return (
    <div className="tm-picker">
      {t("settings:taskModels.group")}
      <ul className="tm-options" data-testid="tm-groups">
        {groups.map((g) => {
          const name = g.name || g.code;
          const isDefault = g.code === DEFAULT_GROUP || g.is_default;
          return (
            <li key={g.code}>
              <button type="button" className={g.code === value ? "chosen" : ""} data-group={g.code} onClick={() => onPick(g.code)}>
                <span className="tm-option-name">
                  {isDefault ? t("settings:taskModels.groupDefault", { name }) : name}
                  <small>{typeof g.multiplier === "number" && g.multiplier !== 1 ? t("settings:taskModels.groupMultiplier", { code: g.code, multiplier: Math.round(g.multiplier * 100) / 100 }) : g.code}</small>
                </span>
                {g.code === value && <span aria-hidden>✓</span>}
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function ModelPicker({ group, use, value, onPick }: { group: ModelGroup | undefined; use: Use; value: string | undefined; onPick: (m: string) => void }) {
  const [query, setQuery] = useState("");
  const all = groupModelsFor(group, use);
  const q = query.trim().toLowerCase();
  const shown = q ? all.filter((m) => m.toLowerCase().includes(q)) : all;
  const ratio = (group as { upstream_ratio?: number } | undefined)?.upstream_ratio;
  return (
    <div className="tm-picker">
      {t("settings:taskModels.model")}
      <input value={query} placeholder={t("settings:taskModels.searchModels")} data-testid="tm-model-search" onChange={(e) => setQuery(e.currentTarget.value)} />
      <ul className="tm-options" data-testid="tm-models">
        {shown.length === 0 && <li className="settings-muted">{t("settings:taskModels.noMatching")}</li>}
        {shown.map((m) => (
          <li key={m}>
            <button type="button" className={m === value ? "chosen" : ""} data-model={m} onClick={() => onPick(m)}>
              <span className="tm-option-name">{m}</span>
              <PriceTag entry={group?.pricing?.[m] as Record<string, unknown> | undefined} ratio={ratio} fallback={t("settings:price.unknown")} />
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

// A row's head shows its hint on the desktop; the phone form keeps the head to the title and
// the summary and shows the hint inside the expanded row.
function Row({ id, title, hint, summary, open, phone, onToggle, children }: {
  id: string; title: string; hint?: string; summary: React.ReactNode; open: boolean; phone: boolean; onToggle: () => void; children: React.ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open || !ref.current?.scrollIntoView) return;
    const reduced = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    ref.current.scrollIntoView({ block: "nearest", behavior: reduced ? "auto" : "smooth" });
  }, [open]);
  return (
    <div className="tm-row" ref={ref} data-row={id}>
      <button type="button" className="tm-row-head" aria-expanded={open} onClick={onToggle}>
        <span>
          <strong>{title}</strong>
          {hint && !phone && <small>{hint}</small>}
        </span>
        <span className="tm-summary" data-testid="tm-summary">{summary}</span>
      </button>
      {open && (
        <div className="tm-row-body">
          {hint && phone && <p className="tm-row-hint" data-testid="tm-row-hint">{hint}</p>}
          {children}
        </div>
      )}
    </div>
  );
}

export function TaskModelsDialog({ onClose }: { onClose: () => void }) {
  const s = settings();
  const state = useStore(s.store, (x) => x);
  const groups = useGroups();
  const phone = usePhoneLayout();
  const [open, setOpen] = useState<string | null>(null);
  const main = mainModel();
  const toggle = (id: string) => setOpen((o) => (o === id ? null : id));
  const close = () => {
    s.markTaskModelsSeen();
    setOpen(null);
    onClose();
  };
  const taskRow = (task: Task) => {
    const choice: TaskModelChoice | undefined = state.taskModels[task];
    const fixed = choice?.kind === "fixed" ? choice : null;
    const hint = task === "guardian" ? t("settings:taskModels.tasks.guardian.hint", { mode: t("settings:taskModels.approveForMe") }) : t(`settings:taskModels.tasks.${task}.hint`);
    const summary = phone
      ? (fixed?.model || t("settings:taskModels.mainModel"))
      : fixed
        ? t("settings:taskModels.fixedSummary", { model: fixed.model, group: groupName(groups, fixed.groupCode) })
        : t("settings:taskModels.followsSummary", { model: main.model || "—" });
    const groupCode = fixed?.groupCode || main.group;
    const group = groups.find((g) => g.code === groupCode);
    return (
      <Row key={task} id={task} title={t(`settings:taskModels.tasks.${task}.title`)} hint={hint} summary={summary} open={open === task} phone={phone} onToggle={() => toggle(task)}>
        <div className="tm-modes" role="radiogroup" aria-label={t("settings:taskModels.runMode")}>
          <button type="button" className={!fixed ? "on" : ""} aria-pressed={!fixed} onClick={() => s.setTaskModel(task, { kind: "current" })}>{t("settings:taskModels.followMain")}</button>
          <button type="button" className={fixed ? "on" : ""} aria-pressed={!!fixed} data-testid="tm-manual"
            onClick={() => !fixed && s.setTaskModel(task, { kind: "fixed", model: main.model, groupCode: main.group || DEFAULT_GROUP })}>
            {t("settings:taskModels.chooseManually")}
          </button>
        </div>
        {fixed && (
          <div className="tm-pickers">
            <GroupPicker groups={groups} value={groupCode} onPick={(code) => {
              const offered = groupModelsFor(groups.find((g) => g.code === code), "chat");
              const model = offered.includes(fixed.model) ? fixed.model : (offered[0] ?? "");
              s.setTaskModel(task, { kind: "fixed", model, groupCode: code });
            }} />
            <ModelPicker group={group} use="chat" value={fixed.model} onPick={(model) => s.setTaskModel(task, { kind: "fixed", model, groupCode })} />
          </div>
        )}
      </Row>
    );
  };
  const mediaRow = (kind: "image" | "video") => {
    const model = kind === "image" ? state.imageModel : state.videoModel;
    const groupCode = (kind === "image" ? state.imageModelGroup : state.videoModelGroup) || DEFAULT_GROUP;
    const fallback = kind === "image" ? DEFAULT_IMAGE_MODEL : DEFAULT_VIDEO_MODEL;
    const set = kind === "image" ? s.setImageModel : s.setVideoModel;
    const offered = groups.filter((g) => groupModelsFor(g, kind).length > 0);
    const withDefault = offered.some((g) => g.code === DEFAULT_GROUP) ? offered : [...groups.filter((g) => g.code === DEFAULT_GROUP), ...offered];
    const isDefaultState = !model || (model === fallback && groupCode === DEFAULT_GROUP);
    return (
      <Row id={kind} title={t(`settings:taskModels.${kind}Title`)} hint={t(`settings:taskModels.${kind}Hint`)}
        summary={t("settings:taskModels.fixedSummary", { model: model || fallback, group: groupName(groups, groupCode) })} open={open === kind} phone={phone} onToggle={() => toggle(kind)}>
        <div className="tm-pickers">
          <GroupPicker groups={withDefault} value={groupCode} onPick={(code) => {
            const list = groupModelsFor(groups.find((g) => g.code === code), kind);
            set(list.includes(model ?? "") ? model : list[0], code);
          }} />
          <ModelPicker group={groups.find((g) => g.code === groupCode)} use={kind} value={model || fallback} onPick={(m) => set(m, groupCode)} />
        </div>
        {!isDefaultState && <button type="button" onClick={() => set(undefined)}>{t("settings:taskModels.backToDefault", { model: fallback })}</button>}
      </Row>
    );
  };
  const google = state.webSearchEngine === "google";
  return (
    <div className="dialog-backdrop" onKeyDown={(e) => e.key === "Escape" && close()}>
      <div className={`dialog tm-dialog${phone ? " tm-phone" : ""}`} role="dialog" aria-modal="true" aria-labelledby="tm-title" data-testid="task-models" data-layout={phone ? "phone" : "desktop"}>
        <h3 id="tm-title">{t("settings:taskModels.title")}</h3>
        <p className="settings-muted" data-testid="tm-description">{t(phone ? "settings:taskModels.descriptionShort" : "settings:taskModels.description")}</p>
        <h4>{t("settings:taskModels.background")}</h4>
        <div>{TASKS.map(taskRow)}</div>
        <h4>{t("settings:taskModels.image")}</h4>
        {mediaRow("image")}
        <h4>{t("settings:taskModels.video")}</h4>
        {mediaRow("video")}
        <h4>{t("settings:taskModels.webSearch")}</h4>
        <Row id="search" title={t("settings:taskModels.engine")} summary={t(google ? "settings:taskModels.googleSummary" : "settings:taskModels.freeSummary")} open={open === "search"} phone={phone} onToggle={() => toggle("search")}>
          <div className="tm-modes">
            <button type="button" className={!google ? "on" : ""} aria-pressed={!google} onClick={() => s.setWebSearchEngine("free")}>{t("settings:taskModels.free")}</button>
            <button type="button" className={google ? "on" : ""} aria-pressed={google} onClick={() => s.setWebSearchEngine("google")}>{t("settings:taskModels.google")}</button>
          </div>
          <p className="settings-muted">{t("settings:taskModels.engineHint")}</p>
        </Row>
        <div className="dialog-actions">
          <button type="button" onClick={close} data-testid="tm-close">{t("settings:taskModels.close")}</button>
        </div>
      </div>
    </div>
  );
}

// Whether the toolbar button shows its new-choice dot.
export function taskModelsDot(taskModels: Partial<Record<Task, TaskModelChoice>>, seen: string | undefined): boolean {
  const changed = Object.values(taskModels).some((c) => c && c.kind !== "current");
  return changed && taskModelsSignature(taskModels) !== seen;
}
