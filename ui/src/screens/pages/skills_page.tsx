// The Skills page in three tabs: "My skills" (the skills of the current workspace's folders and
// the user's own, with their switches, a SKILL.md editor, deletion to the trash and the import
// dialog), "Tools" (the tool groups, base ones always on) and "Built-in manuals" (the catalogue
// with its switches and each manual's text).
import { useCallback, useEffect, useState, useSyncExternalStore, type FormEvent } from "react";
import { composerDrafts } from "../../agent/chat/drafts";
import { bundledSkill, renderBundledSkillMd } from "../../agent/skills/catalogue";
import { SkillError } from "../../agent/skills/errors";
import { skillsBackend } from "../../agent/skills/backend";
import { SKILL_TRASH_KEEP_DAYS, type Discovery, type SkillCandidate, type SkillRecord } from "../../agent/skills/manager";
import { writeSkillMd } from "../../agent/skills/skill_md";
import { projectSkills } from "../../agent/skills/project_shared";
import type { ProjectView } from "../../agent/skills/project_skills";
import { currentPlatformContext, groupAvailable, toolGroupSwitches } from "../../agent/tools/enablement";
import { groupText, TOOL_GROUPS } from "../../agent/tools/groups";
import { workspaceStore } from "../../agent/workspaces/shared";
import { newChat } from "../../frame/navigation";
import type { PageProps } from "../../frame/pages";
import { t } from "../../i18n";
import { platform } from "../../platform/adapter";
import { pickWorkspaceDir } from "../../platform/native";
import { useStore } from "../../stores/store";
import "./skills_page.css";

const NEW_SKILL_TEMPLATE = "---\nname: my-skill\ndescription: What this skill helps with\n---\n\n# My skill\n\nSteps the agent follows.\n";
const NATIVE_ERROR = /^([A-Z_]+): ([\s\S]*)$/;

type Tab = "mine" | "tools" | "manuals";
const TABS: Tab[] = ["mine", "tools", "manuals"];

// A SkillError in the user's language, a native "KIND: message" as the kind's title and the
// message, anything else as its own text.
export function skillErrorText(err: unknown): string {
  if (err instanceof SkillError) return t(`skills:error.${err.code}`, err.params);
  const text = err instanceof Error ? err.message : String(err);
  const m = NATIVE_ERROR.exec(text);
  if (m) return `${t(`skills:nativeKind.${m[1]}`, { defaultValue: m[1] })}: ${m[2]}`;
  return text;
}

// Opens a new conversation whose draft asks the agent to import the source.
function handToAgent(input: string): void {
  const drafts = composerDrafts();
  let id = drafts.newChatId();
  if (!id) {
    id = `draft-${Date.now().toString(36)}`;
    drafts.setNewChatId(id);
  }
  drafts.save(id, t("skills:import.agentPrompt", { input, interpolation: { escapeValue: false } }));
  drafts.flush();
  newChat({ forceWelcome: true });
}

function Switch({ label, checked, onChange, testId, disabled }: { label: string; checked: boolean; onChange: (v: boolean) => void; testId: string; disabled?: boolean }) {
  return (
    <label className={"skills-switch" + (disabled ? " disabled" : "")}>
      <input type="checkbox" role="switch" checked={checked} disabled={disabled} data-testid={testId} onChange={(e) => onChange(e.currentTarget.checked)} />
      <span>{label}</span>
    </label>
  );
}

function SkillSwitches({ skill, onEnabled, onManual }: { skill: SkillRecord; onEnabled: (v: boolean) => void; onManual: (v: boolean) => void }) {
  return (
    <>
      <Switch label={t("skills:list.enabled")} checked={skill.enabled} testId="skill-enabled" onChange={onEnabled} />
      <Switch label={t("skills:list.manual")} checked={skill.manualOnly} testId="skill-manual" onChange={onManual} />
    </>
  );
}

const displayTitle = (s: SkillRecord) => s.frontmatter.title || s.frontmatter.name || s.id;

// A folder inside a workspace root as "<root name>/<path inside>".
function shortPath(path: string, roots: readonly string[]): string {
  for (const root of roots) {
    const base = root.replace(/\/+$/, "");
    if (path.startsWith(base + "/")) return `${base.split("/").pop()}/${path.slice(base.length + 1)}`;
  }
  return path;
}

function SkillText({ title, id, description, badge }: { title: string; id: string; description?: string; badge?: string }) {
  return (
    <div className="skills-row-text">
      <div className="skills-row-title">
        <strong>{title}</strong>
        {title !== id && <code>{id}</code>}
        {badge && <span className="skills-badge">{badge}</span>}
      </div>
      {description && <p>{description}</p>}
    </div>
  );
}

function SkillRow({ skill, onEdit, onDelete, onError }: { skill: SkillRecord; onEdit: () => void; onDelete: () => void; onError: (e: unknown) => void }) {
  const m = skillsBackend();
  return (
    <li className="skills-row" data-skill-id={skill.id}>
      <SkillText title={displayTitle(skill)} id={skill.id} description={skill.frontmatter.description} />
      <div className="skills-row-actions">
        <SkillSwitches skill={skill}
          onEnabled={(v) => m.setSkillEnabled(skill.id, v).catch(onError)}
          onManual={(v) => m.setSkillInvocation(skill.id, v ? "manual" : "auto").catch(onError)} />
        <button type="button" onClick={onEdit}>{t("skills:list.edit")}</button>
        <button type="button" className="danger" onClick={onDelete}>{t("skills:list.delete")}</button>
      </div>
    </li>
  );
}

function Editor({ initial, mode, onClose }: { initial: string; mode: "create" | "edit"; onClose: () => void }) {
  const [text, setText] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const save = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await skillsBackend().installFromSkillMd(text, mode);
      onClose();
    } catch (err) {
      setError(skillErrorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="dialog-backdrop">
      <form className="dialog skills-dialog" onSubmit={save} data-testid="skill-editor">
        <h3>{t(mode === "create" ? "skills:editor.createTitle" : "skills:editor.editTitle")}</h3>
        <textarea value={text} spellCheck={false} rows={18} aria-label="SKILL.md" onChange={(e) => setText(e.currentTarget.value)} />
        {error && <p className="field-error" role="alert">{error}</p>}
        <div className="dialog-actions">
          <button type="button" onClick={onClose}>{t("skills:common.cancel")}</button>
          <button type="submit" className="primary" disabled={busy}>{t("skills:editor.save")}</button>
        </div>
      </form>
    </div>
  );
}

function ManualViewer({ title, text, onClose }: { title: string; text: string; onClose: () => void }) {
  return (
    <div className="dialog-backdrop">
      <div className="dialog skills-dialog" role="dialog" aria-label={title} data-testid="skill-manual-view">
        <h3>{title}</h3>
        <pre className="skills-manual-text">{text}</pre>
        <div className="dialog-actions">
          <button type="button" className="primary" onClick={onClose}>{t("skills:common.close")}</button>
        </div>
      </div>
    </div>
  );
}

function ImportDialog({ onClose }: { onClose: () => void }) {
  const [source, setSource] = useState("");
  const [found, setFound] = useState<Discovery | null>(null);
  const [ids, setIds] = useState<Record<string, string>>({});
  const [error, setError] = useState<{ text: string; handOff: boolean } | null>(null);
  const [done, setDone] = useState<{ id: string; skipped: string[] } | null>(null);
  const [busy, setBusy] = useState(false);
  const [stop, setStop] = useState<AbortController | null>(null);
  const native = platform().kind === "native";

  const run = async <T,>(work: (signal: AbortSignal) => Promise<T>): Promise<T | undefined> => {
    const ctl = new AbortController();
    setStop(ctl);
    setBusy(true);
    setError(null);
    try {
      return await work(ctl.signal);
    } catch (err) {
      setError({ text: skillErrorText(err), handOff: err instanceof SkillError && err.code === "unsupportedSource" });
      return undefined;
    } finally {
      setBusy(false);
      setStop(null);
    }
  };
  const scanText = async (text: string) => {
    setDone(null);
    setFound(null);
    const d = await run((signal) => skillsBackend().discoverSkills(text, signal));
    if (d) {
      setFound(d);
      setIds(Object.fromEntries(d.candidates.map((c) => [c.dir, c.id])));
    }
  };
  const scan = (e: FormEvent) => {
    e.preventDefault();
    void scanText(source);
  };
  const choose = async () => {
    const dir = await pickWorkspaceDir().catch(() => null);
    if (!dir) return;
    setSource(dir);
    void scanText(dir);
  };
  const install = async (c: SkillCandidate) => {
    const r = await run((signal) => skillsBackend().installSkillCandidate(c, ids[c.dir], signal));
    if (r) setDone({ id: r.record.id, skipped: r.skipped });
  };
  return (
    <div className="dialog-backdrop">
      <div className="dialog skills-dialog" data-testid="skill-import">
        <h3>{t("skills:import.title")}</h3>
        <form className="skills-import-source" onSubmit={scan}>
          <input value={source} placeholder={t("skills:import.placeholder")} aria-label={t("skills:import.source")}
            data-testid="skill-import-source" onChange={(e) => setSource(e.currentTarget.value)} />
          {native && <button type="button" disabled={busy} onClick={choose}>{t("skills:import.choose")}</button>}
          <button type="submit" className="primary" disabled={busy || source.trim() === ""} data-testid="skill-import-scan">{t("skills:import.scan")}</button>
        </form>
        {found?.note && <p className="skills-note">{found.note}</p>}
        {found && found.candidates.length > 0 && (
          <ul className="skills-candidates">
            {found.candidates.map((c) => (
              <li key={c.dir} data-candidate={c.rel}>
                <div className="skills-row-text">
                  <div className="skills-row-title">
                    <strong>{c.title || c.id}</strong>
                    <span className="skills-muted">{c.rel || "."}</span>
                  </div>
                  {c.description && <p>{c.description}</p>}
                  <p className="skills-muted">{t("skills:import.files", { count: c.files.length })}</p>
                </div>
                <div className="skills-candidate-actions">
                  <input value={ids[c.dir] ?? ""} aria-label={t("skills:import.id")} placeholder={t("skills:import.id")} title={t("skills:import.id")}
                    onChange={(e) => {
                      const value = e.currentTarget.value;
                      setIds((m) => ({ ...m, [c.dir]: value }));
                    }} />
                  <button type="button" className="primary" disabled={busy} data-testid="skill-import-install" onClick={() => install(c)}>
                    {t("skills:import.install")}
                  </button>
                </div>
              </li>
            ))}
          </ul>
        )}
        {done && (
          <div className="skills-done" role="status">
            <p>{t("skills:import.installed", { id: done.id })}</p>
            {done.skipped.length > 0 && (
              <>
                <p>{t("skills:import.skipped")}</p>
                <ul>{done.skipped.map((s) => <li key={s}>{s}</li>)}</ul>
              </>
            )}
          </div>
        )}
        {error && (
          <div className="skills-error">
            <p className="field-error" role="alert">{error.text}</p>
            {error.handOff && (
              <button type="button" data-testid="skill-import-hand-off" onClick={() => { onClose(); handToAgent(source.trim()); }}>
                {t("skills:import.askAgent")}
              </button>
            )}
          </div>
        )}
        <div className="dialog-actions">
          {stop && <button type="button" onClick={() => stop.abort()}>{t("skills:common.cancel")}</button>}
          <button type="button" onClick={onClose} data-testid="skill-import-close">{t("skills:common.close")}</button>
        </div>
      </div>
    </div>
  );
}

function ConfirmDelete({ skill, onClose }: { skill: SkillRecord; onClose: (error?: unknown) => void }) {
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    setBusy(true);
    try {
      await skillsBackend().uninstallSkill(skill.id);
      onClose();
    } catch (err) {
      onClose(err);
    }
  };
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="alertdialog" data-testid="skill-delete">
        <h3>{t("skills:delete.title", { id: skill.id })}</h3>
        <p>{t("skills:delete.body", { days: SKILL_TRASH_KEEP_DAYS })}</p>
        <div className="dialog-actions">
          <button type="button" onClick={() => onClose()}>{t("skills:common.cancel")}</button>
          <button type="button" className="danger" disabled={busy} onClick={remove}>{t("skills:delete.confirm")}</button>
        </div>
      </div>
    </div>
  );
}

// The project skills of the current workspace, rescanned when the window regains focus.
function useProjectSkills(installed: SkillRecord[], onError: (e: unknown) => void): [ProjectView | null, () => void] {
  const [view, setView] = useState<ProjectView | null>(null);
  const [tick, setTick] = useState(0);
  const refresh = useCallback(() => setTick((n) => n + 1), []);
  useEffect(() => {
    if (platform().kind !== "native") return;
    let live = true;
    void (async () => {
      const ws = await workspaceStore().current();
      if (!ws || ws.roots.length === 0) return setView(null);
      const v = await projectSkills().scan(ws.id, ws.roots.map((r) => r.path));
      if (live) setView(v);
    })().catch(onError);
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tick]);
  useEffect(() => {
    const onFocus = () => {
      projectSkills().invalidate();
      refresh();
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [refresh]);
  void installed;
  return [view, refresh];
}

function ProjectSection({ view, installed, onChanged, onError }: { view: ProjectView; installed: SkillRecord[]; onChanged: () => void; onError: (e: unknown) => void }) {
  const taken = new Map(installed.map((s) => [s.id, s]));
  const kept = view.skills.filter((s) => !taken.has(s.id));
  const owner = (s: SkillRecord) => (s.origin === "bundled" ? t("skills:list.byBuiltIn", { title: t(`skills:catalog.${s.id}.title`) }) : t("skills:list.byYours"));
  const shadowed = [
    ...view.shadowed.map((s) => ({ ...s, shadowedBy: shortPath(s.shadowedBy, view.roots) })),
    ...view.skills.filter((s) => taken.has(s.id)).map((s) => ({ id: s.id, root: s.projectRoot ?? "", dirPath: s.dirPath, shadowedBy: owner(taken.get(s.id)!) })),
  ];
  if (kept.length === 0 && shadowed.length === 0 && view.errors.length === 0) return null;
  const p = projectSkills();
  const act = (work: Promise<void>) => work.then(onChanged, onError);
  return (
    <section className="skills-section" data-testid="skills-project">
      <h3>{t("skills:list.project")}</h3>
      <p className="skills-muted">{t("skills:list.projectNote")}</p>
      <ul className="skills-list">
        {kept.map((s) => (
          <li key={s.dirPath} className="skills-row" data-project-skill-id={s.id}>
            <SkillText title={displayTitle(s)} id={s.id} description={s.frontmatter.description} badge={t("skills:list.projectBadge")} />
            <div className="skills-row-actions">
              <SkillSwitches skill={s}
                onEnabled={(v) => act(p.setEnabled(view.workspaceKey, s.id, v))}
                onManual={(v) => act(p.setInvocation(view.workspaceKey, s.id, v ? "manual" : "auto"))} />
            </div>
          </li>
        ))}
      </ul>
      {shadowed.map((s) => (
        <p key={s.dirPath} className="skills-note" data-shadowed={s.id}>
          {t("skills:list.shadowed", { id: s.id, dir: shortPath(s.dirPath, view.roots), by: s.shadowedBy, interpolation: { escapeValue: false } })}
        </p>
      ))}
      {view.errors.map((e) => (
        <p key={e.path} className="skills-note">{t("skills:list.projectError", { path: shortPath(e.path, view.roots), message: e.message, interpolation: { escapeValue: false } })}</p>
      ))}
    </section>
  );
}

function MineTab({ skills, loaded, onError, setDialog }: { skills: SkillRecord[]; loaded: boolean; onError: (e: unknown) => void; setDialog: (d: Dialog) => void }) {
  const [project, refreshProject] = useProjectSkills(skills, onError);
  const own = skills.filter((s) => s.origin === "import");
  const edit = (skill: SkillRecord) => setDialog({ kind: "editor", mode: "edit", text: writeSkillMd(skill.frontmatter, skill.body) });
  return (
    <>
      {project && <ProjectSection view={project} installed={skills} onChanged={refreshProject} onError={onError} />}
      <section className="skills-section">
        {project && <h3>{t("skills:list.mine")}</h3>}
        {loaded && own.length === 0 && <p className="skills-muted" data-testid="skills-empty">{t("skills:list.empty")}</p>}
        <ul className="skills-list" data-testid="skills-list">
          {own.map((s) => (
            <SkillRow key={s.id} skill={s} onError={onError} onEdit={() => edit(s)} onDelete={() => setDialog({ kind: "delete", skill: s })} />
          ))}
        </ul>
      </section>
    </>
  );
}

function useToolSwitches() {
  const subscribe = useCallback((cb: () => void) => toolGroupSwitches.subscribe(cb), []);
  return useSyncExternalStore(subscribe, () => toolGroupSwitches.disabledGroups());
}

function ToolsTab({ onError }: { onError: (e: unknown) => void }) {
  const disabled = useToolSwitches();
  useEffect(() => {
    void toolGroupSwitches.load();
  }, []);
  const ctx = currentPlatformContext();
  return (
    <section className="skills-section" data-testid="skills-tools">
      <p className="skills-muted">{t("skills:tools.intro")}</p>
      <ul className="skills-list">
        {TOOL_GROUPS.map((g) => {
          const available = groupAvailable(g, ctx);
          const base = g.category === "base";
          const manual = g.skillId && bundledSkill(g.skillId) ? t(`skills:catalog.${g.skillId}.title`) : null;
          return (
            <li key={g.id} className={"skills-row" + (available ? "" : " unavailable")} data-group={g.id}>
              <div className="skills-row-text">
                <div className="skills-row-title">
                  <strong>{groupText(g.id, "label")}</strong>
                  {base && <span className="skills-badge">{t("skills:tools.alwaysOn")}</span>}
                </div>
                <p>{groupText(g.id, "summary")}</p>
                {!available && <p className="skills-muted">{t("skills:tools.unavailable")}</p>}
                {available && manual && <p className="skills-muted">{t("skills:tools.manual", { title: manual })}</p>}
              </div>
              <div className="skills-row-actions">
                <Switch label={t("skills:list.enabled")} testId="tool-group-enabled" disabled={base || !available}
                  checked={base || (available && !disabled.includes(g.id))}
                  onChange={(v) => toolGroupSwitches.setEnabled(g.id, v).catch(onError)} />
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function ManualsTab({ skills, onError, setDialog }: { skills: SkillRecord[]; onError: (e: unknown) => void; setDialog: (d: Dialog) => void }) {
  const m = skillsBackend();
  const bundled = skills.filter((s) => s.origin === "bundled");
  return (
    <section className="skills-section" data-testid="skills-manuals">
      <p className="skills-muted">{t("skills:manuals.intro")}</p>
      <ul className="skills-list">
        {bundled.map((s) => {
          const title = t(`skills:catalog.${s.id}.title`);
          return (
            <li key={s.id} className="skills-row" data-manual-id={s.id}>
              <div className="skills-row-text">
                <div className="skills-row-title"><strong>{title}</strong></div>
                <p>{t(`skills:catalog.${s.id}.summary`)}</p>
                <p className="skills-muted">{t(`skills:catalog.${s.id}.capability`)}</p>
              </div>
              <div className="skills-row-actions">
                <SkillSwitches skill={s}
                  onEnabled={(v) => m.setSkillEnabled(s.id, v).catch(onError)}
                  onManual={(v) => m.setSkillInvocation(s.id, v ? "manual" : "auto").catch(onError)} />
                <button type="button" onClick={() => setDialog({ kind: "view", title, text: renderBundledSkillMd(s.id) ?? "" })}>
                  {t("skills:manuals.read")}
                </button>
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

type Dialog =
  | { kind: "none" }
  | { kind: "editor"; mode: "create" | "edit"; text: string }
  | { kind: "import" }
  | { kind: "view"; title: string; text: string }
  | { kind: "delete"; skill: SkillRecord };

function SkillsPage({ match }: PageProps) {
  const m = skillsBackend();
  const { loaded, skills } = useStore(m.store, (s) => s);
  const [tab, setTab] = useState<Tab>("mine");
  const [dialog, setDialog] = useState<Dialog>({ kind: "none" });
  const [error, setError] = useState<string | null>(null);
  const [root, setRoot] = useState<string | null>(null);
  const native = platform().kind === "native";
  const onError = (err: unknown) => setError(skillErrorText(err));

  useEffect(() => {
    m.reloadInstalledSkills()
      .then((r) => setRoot(r.skills[0]?.dirPath.replace(/\/[^/]+$/, "") ?? null))
      .catch(onError);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <main className="skills-page" data-page={match.id}>
      <header className="skills-header">
        <h2>{t("skills:title")}</h2>
        <div className="skills-header-actions">
          <button type="button" data-testid="skill-new" onClick={() => setDialog({ kind: "editor", mode: "create", text: NEW_SKILL_TEMPLATE })}>
            {t("skills:list.new")}
          </button>
          <button type="button" className="primary" data-testid="skill-import-open" onClick={() => setDialog({ kind: "import" })}>
            {t("skills:list.import")}
          </button>
        </div>
      </header>
      <p className="skills-muted skills-runtime" data-testid="skills-runtime">
        {native ? (root ? t("skills:runtime.ready", { path: root, interpolation: { escapeValue: false } }) : "\u00a0") : t("skills:runtime.unavailable")}
      </p>
      <div className="skills-tabs" role="tablist">
        {TABS.map((id) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} data-tab={id} className={tab === id ? "active" : ""} onClick={() => setTab(id)}>
            {t(`skills:tabs.${id}`)}
          </button>
        ))}
      </div>
      {error && <p className="field-error" role="alert">{error}</p>}
      <div role="tabpanel" className="skills-panel">
        {tab === "mine" && <MineTab skills={skills} loaded={loaded} onError={onError} setDialog={setDialog} />}
        {tab === "tools" && <ToolsTab onError={onError} />}
        {tab === "manuals" && <ManualsTab skills={skills} onError={onError} setDialog={setDialog} />}
      </div>
      {dialog.kind === "editor" && <Editor initial={dialog.text} mode={dialog.mode} onClose={() => setDialog({ kind: "none" })} />}
      {dialog.kind === "import" && <ImportDialog onClose={() => setDialog({ kind: "none" })} />}
      {dialog.kind === "view" && <ManualViewer title={dialog.title} text={dialog.text} onClose={() => setDialog({ kind: "none" })} />}
      {dialog.kind === "delete" && (
        <ConfirmDelete skill={dialog.skill} onClose={(err) => {
          setDialog({ kind: "none" });
          if (err) onError(err);
        }} />
      )}
    </main>
  );
}

export default SkillsPage;
