// The agents gallery at /agents: the list beside the chosen agent's detail or editor on a wide
// window, one screen at a time on a narrow one; the address (`agent`, `edit`) says which.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { agentsStore, type Agent, type AgentsStore } from "../../agent/chat/agents";
import type { PageProps } from "../../frame/pages";
import { t } from "../../i18n";
import { currentFormFactor } from "../../platform/capabilities";
import { navigate } from "../../router/router";
import { useWindowWidth } from "../../shell/viewport";
import { toaster } from "../../util/toasts";
import { shownAgent } from "../conversation/composer_context";
import { useModelPicker } from "../conversation/model_choice";
import { ConfirmDialog } from "../settings/controls";
import { copyAgent, deleteAgent, failureText, newChatWith, restoreAgent } from "./actions";
import { AgentDetail } from "./agent_detail";
import { AgentEditor, type ModelChoices } from "./agent_editor";
import { AgentList, type RowActions } from "./agent_list";
import { createInput, pageState, updateChanges, WIDE_LAYOUT_PX, type AgentForm, type Search } from "./model";

// Copies made from the gallery whose first save replaces the editor's history entry.
const freshCopies = new Set<string>();

function useAgents(store: AgentsStore): { agents: Agent[]; loaded: boolean } {
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    let live = true;
    store
      .load()
      .catch((err) => console.warn("[agents] agents unavailable", err))
      .finally(() => live && setLoaded(true));
    return () => {
      live = false;
    };
  }, [store]);
  const version = useRef({ n: 0 });
  const subscribe = useCallback(
    (cb: () => void) =>
      store.subscribe(() => {
        version.current = { n: version.current.n + 1 };
        cb();
      }),
    [store],
  );
  const snapshot = useSyncExternalStore(subscribe, () => version.current);
  const agents = useMemo(() => store.list(), [store, snapshot]);
  return { agents, loaded };
}

type Confirm = { kind: "delete" | "restore"; agent: Agent; fromEditor: boolean } | null;

function go(search: Search, replace = false): void {
  navigate("/agents", { search, replace });
}

function AgentsPage({ match, store = agentsStore }: PageProps & { store?: AgentsStore }) {
  const { agents, loaded } = useAgents(store);
  const shown = useMemo(() => agents.map(shownAgent), [agents]);
  const width = useWindowWidth();
  const phone = currentFormFactor() === "phone";
  const wide = width >= WIDE_LAYOUT_PX && !phone;
  const search = match.search as Search;
  const { state, fixed } = pageState(search, (id) => !loaded || !!store.get(id));
  const [confirm, setConfirm] = useState<Confirm>(null);
  const [busy, setBusy] = useState(false);
  const pickerProps = useModelPicker();
  const models: ModelChoices = { groups: pickerProps?.groups ?? [], currentGroup: pickerProps?.currentGroup ?? "", currentModel: pickerProps?.currentModel ?? "" };

  useEffect(() => {
    if (loaded && fixed) go(fixed, true);
  }, [loaded, fixed]);

  const modified = (id: string) => store.hasOverrides(id);
  const actions: RowActions = {
    open: (a) => go({ agent: a.id }),
    newChat: (a) => void newChatWith(a, store),
    edit: (a) => go({ agent: a.id, edit: a.id }),
    copy: async (a) => {
      const copy = await copyAgent(a, store);
      if (!copy) return;
      freshCopies.add(copy.id);
      go({ agent: copy.id, edit: copy.id });
    },
    restore: (a) => setConfirm({ kind: "restore", agent: a, fromEditor: false }),
    remove: (a) => setConfirm({ kind: "delete", agent: a, fromEditor: false }),
  };

  const save = async (id: string, form: AgentForm, basedOn: number | undefined) => {
    setBusy(true);
    try {
      if (id === "new") {
        const created = await store.create(createInput(form));
        toaster.push("ok", t("agents:saved"));
        go({ agent: created.id }, true);
        return;
      }
      const outcome = await store.update(id, updateChanges(form), basedOn === undefined ? {} : { basedOn });
      if (outcome === "conflict") {
        toaster.push("danger", t("agents:conflict"));
        return;
      }
      toaster.push("ok", t("agents:saved"));
      const fresh = freshCopies.delete(id);
      go({ agent: id }, fresh);
    } catch (err) {
      toaster.push("danger", failureText(err));
    } finally {
      setBusy(false);
    }
  };

  const selectedId = state.kind === "list" ? (wide ? shown[0]?.id ?? null : null) : state.id === "new" ? null : state.id;
  const selected = selectedId ? shown.find((a) => a.id === selectedId) : undefined;
  const list = <AgentList agents={shown} modified={modified} selected={selectedId} actions={actions} onNew={() => go({ edit: "new" })} />;

  let pane: React.ReactNode = null;
  if (loaded && state.kind === "edit") {
    const raw = state.id === "new" ? null : store.get(state.id) ?? null;
    pane = (
      <EditorPane key={state.id} agent={raw} modified={raw ? modified(raw.id) : false} models={models} busy={busy}
        onSave={(form, basedOn) => void save(state.id, form, basedOn)}
        onCancel={() => go(raw ? { agent: raw.id } : {})}
        onRestore={raw ? () => setConfirm({ kind: "restore", agent: shownAgent(raw), fromEditor: true }) : undefined}
        onDelete={raw ? () => setConfirm({ kind: "delete", agent: raw, fromEditor: true }) : undefined} />
    );
  } else if (selected) {
    pane = <AgentDetail agent={selected} modified={modified(selected.id)} actions={actions} onBack={wide ? undefined : () => go({})} />;
  }

  const dialog = confirm && (
    <ConfirmDialog
      testid={`confirm-${confirm.kind}`}
      title={t(confirm.kind === "delete" ? "agents:confirmDelete" : "agents:confirmRestore", { name: confirm.agent.name, interpolation: { escapeValue: false } })}
      body={t(confirm.kind === "delete" ? "agents:confirmDeleteBody" : "agents:confirmRestoreBody")}
      confirmLabel={t(confirm.kind === "delete" ? "agents:actions.delete" : "agents:actions.restore")}
      danger={confirm.kind === "delete"}
      onCancel={() => setConfirm(null)}
      onConfirm={async () => {
        if (confirm.kind === "delete") {
          await deleteAgent(confirm.agent, store);
          setConfirm(null);
          go({}, true);
        } else {
          await restoreAgent(confirm.agent, store, confirm.fromEditor ? "agents:restoredNamed" : "agents:restored");
          setConfirm(null);
          go({ agent: confirm.agent.id }, confirm.fromEditor);
        }
      }}
    />
  );

  // One tree for both layouts, so that a window resized while editing keeps the form.
  const listClass = wide ? "flex w-[380px] shrink-0 flex-col border-r border-zinc-200 dark:border-zinc-800" : pane ? "hidden" : "flex min-w-0 flex-1 flex-col";
  const paneClass = wide || pane ? "flex min-w-0 flex-1 flex-col" : "hidden";
  return (
    <main className="flex h-[calc(100vh-36px)] min-h-0" data-page="agents" data-layout={wide ? "split" : "single"}>
      <div className={listClass}>
        {phone && !wide && (
          <button type="button" data-action="back" onClick={() => navigate("/skills")} className="mx-4 mt-3 w-fit cursor-pointer border-0 bg-transparent p-0 text-[13px] text-zinc-500">
            {t("agents:back")}
          </button>
        )}
        {list}
      </div>
      <div className={paneClass}>{pane}</div>
      {dialog}
    </main>
  );
}

// The editor keeps the version it opened on, so a change made elsewhere meanwhile is noticed.
function EditorPane(props: Omit<React.ComponentProps<typeof AgentEditor>, "onSave"> & { onSave: (form: AgentForm, basedOn: number | undefined) => void }) {
  const [basedOn] = useState(() => props.agent?.updatedAt);
  return <AgentEditor {...props} onSave={(form) => props.onSave(form, basedOn)} />;
}

export default AgentsPage;
