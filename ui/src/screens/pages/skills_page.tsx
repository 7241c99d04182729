// The Skills page: the user's own skills with their on/off and manual-only switches, a
// SKILL.md editor to create or change one, deletion to the trash, and the import dialog
// that scans a local folder or archive and installs the chosen skill.
import { useEffect, useState, type FormEvent } from "react";
import { SkillError } from "../../agent/skills/errors";
import { skillsManager, SKILL_TRASH_KEEP_DAYS, type Discovery, type SkillCandidate, type SkillRecord } from "../../agent/skills/manager";
import type { PageProps } from "../../frame/pages";
import { t } from "../../i18n";
import { useStore } from "../../stores/store";
import "./skills_page.css";

const NEW_SKILL_TEMPLATE = "---\nname: my-skill\ndescription: What this skill helps with\n---\n\n# My skill\n\nSteps the agent follows.\n";
const NATIVE_ERROR = /^([A-Z_]+): ([\s\S]*)$/;

// A SkillError in the user's language, a native "KIND: message" as the kind's title and the
// message, anything else as its own text.
export function skillErrorText(err: unknown): string {
  if (err instanceof SkillError) return t(`skills:error.${err.code}`, err.params);
  const text = err instanceof Error ? err.message : String(err);
  const m = NATIVE_ERROR.exec(text);
  if (m) return `${t(`skills:nativeKind.${m[1]}`, { defaultValue: m[1] })}: ${m[2]}`;
  return text;
}

function Switch({ label, checked, onChange, testId }: { label: string; checked: boolean; onChange: (v: boolean) => void; testId: string }) {
  return (
    <label className="skills-switch">
      <input type="checkbox" checked={checked} data-testid={testId} onChange={(e) => onChange(e.currentTarget.checked)} />
      {label}
    </label>
  );
}

function SkillRow({ skill, onEdit, onDelete, onError }: { skill: SkillRecord; onEdit: () => void; onDelete: () => void; onError: (e: unknown) => void }) {
  const m = skillsManager();
  return (
    <li className="skills-row" data-skill-id={skill.id}>
      <div className="skills-row-text">
        <strong>{skill.frontmatter.title || skill.frontmatter.name || skill.id}</strong>
        <code>{skill.id}</code>
        {skill.frontmatter.description && <p>{skill.frontmatter.description}</p>}
      </div>
      <div className="skills-row-actions">
        <Switch label={t("skills:list.enabled")} checked={skill.enabled} testId="skill-enabled"
          onChange={(v) => m.setSkillEnabled(skill.id, v).catch(onError)} />
        <Switch label={t("skills:list.manual")} checked={skill.manualOnly} testId="skill-manual"
          onChange={(v) => m.setSkillInvocation(skill.id, v ? "manual" : "auto").catch(onError)} />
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
      await skillsManager().installFromSkillMd(text, mode);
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

function ImportDialog({ onClose }: { onClose: () => void }) {
  const [source, setSource] = useState("");
  const [found, setFound] = useState<Discovery | null>(null);
  const [ids, setIds] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<{ id: string; skipped: string[] } | null>(null);
  const [busy, setBusy] = useState(false);
  const scan = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    setDone(null);
    try {
      const d = await skillsManager().discoverLocal(source.trim());
      setFound(d);
      setIds(Object.fromEntries(d.candidates.map((c) => [c.dir, c.id])));
    } catch (err) {
      setFound(null);
      setError(skillErrorText(err));
    } finally {
      setBusy(false);
    }
  };
  const install = async (c: SkillCandidate) => {
    setBusy(true);
    setError(null);
    try {
      const { record, result } = await skillsManager().installLocalCandidate(c, ids[c.dir]);
      setDone({ id: record.id, skipped: result.skipped });
    } catch (err) {
      setError(skillErrorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="dialog-backdrop">
      <div className="dialog skills-dialog" data-testid="skill-import">
        <h3>{t("skills:import.title")}</h3>
        <form className="skills-import-source" onSubmit={scan}>
          <input value={source} placeholder={t("skills:import.placeholder")} aria-label={t("skills:import.source")}
            data-testid="skill-import-source" onChange={(e) => setSource(e.currentTarget.value)} />
          <button type="submit" disabled={busy || source.trim() === ""} data-testid="skill-import-scan">{t("skills:import.scan")}</button>
        </form>
        {found?.note && <p className="skills-note">{found.note}</p>}
        {found && found.candidates.length > 0 && (
          <ul className="skills-candidates">
            {found.candidates.map((c) => (
              <li key={c.dir} data-candidate={c.rel}>
                <div>
                  <strong>{c.title || c.id}</strong> <span className="skills-muted">{c.rel || "."}</span>
                  {c.description && <p>{c.description}</p>}
                  <p className="skills-muted">{t("skills:import.files", { count: c.files.length })}</p>
                  {c.error && <p className="field-error">{c.error}</p>}
                </div>
                <input value={ids[c.dir] ?? ""} aria-label={t("skills:import.id")}
                  onChange={(e) => {
                    const value = e.currentTarget.value;
                    setIds((m) => ({ ...m, [c.dir]: value }));
                  }} />
                <button type="button" className="primary" disabled={busy} data-testid="skill-import-install" onClick={() => install(c)}>
                  {t("skills:import.install")}
                </button>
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
        {error && <p className="field-error" role="alert">{error}</p>}
        <div className="dialog-actions">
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
      await skillsManager().uninstallSkill(skill.id);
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

type Dialog =
  | { kind: "none" }
  | { kind: "editor"; mode: "create" | "edit"; text: string }
  | { kind: "import" }
  | { kind: "delete"; skill: SkillRecord };

function SkillsPage({ match }: PageProps) {
  const m = skillsManager();
  const { loaded, skills } = useStore(m.store, (s) => s);
  const [dialog, setDialog] = useState<Dialog>({ kind: "none" });
  const [error, setError] = useState<string | null>(null);
  const onError = (err: unknown) => setError(skillErrorText(err));

  useEffect(() => {
    m.reloadInstalledSkills().catch(onError);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const edit = async (skill: SkillRecord) => {
    try {
      const text = await m.readSkillManual(skill.id);
      setDialog({ kind: "editor", mode: "edit", text: text ?? "" });
    } catch (err) {
      onError(err);
    }
  };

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
      <h3>{t("skills:tabs.mine")}</h3>
      {error && <p className="field-error" role="alert">{error}</p>}
      {loaded && skills.length === 0 && <p className="skills-muted" data-testid="skills-empty">{t("skills:list.empty")}</p>}
      <ul className="skills-list" data-testid="skills-list">
        {skills.map((s) => (
          <SkillRow key={s.id} skill={s} onError={onError} onEdit={() => edit(s)} onDelete={() => setDialog({ kind: "delete", skill: s })} />
        ))}
      </ul>
      {dialog.kind === "editor" && <Editor initial={dialog.text} mode={dialog.mode} onClose={() => setDialog({ kind: "none" })} />}
      {dialog.kind === "import" && <ImportDialog onClose={() => setDialog({ kind: "none" })} />}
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
