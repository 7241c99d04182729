// Usage & credits: the starter-task card while the backend offers tasks (claiming a finished
// one), and the place of the usage dashboard, which is not built yet.
import { BarChart3, CheckCircle2, Circle, Gift, Lock } from "lucide-react";
import { useEffect, useState } from "react";
import { api } from "../../../api/client";
import { backend } from "../../../api/backend";
import { auth } from "../../../auth";
import { t } from "../../../i18n";
import { useStore } from "../../../stores/store";
import { balanceOf } from "./account_section";
import { claimResult, starterTasks, type StarterTask } from "./starter_tasks";
import { Button, EmptyState, Notice, SectionFrame } from "../controls";

export interface TaskBackend {
  list(): Promise<unknown>;
  claim(key: string): Promise<unknown>;
  refreshAccount(): Promise<void>;
}

function defaultBackend(): TaskBackend {
  const b = backend(api());
  return { list: () => b.vekAgentTasks(), claim: (key) => b.claimVekAgentTask(key), refreshAccount: () => auth().refreshAccount() };
}

function TaskRow({ task, onClaim, busy, result }: { task: StarterTask; onClaim: () => void; busy: boolean; result: string | null }) {
  const icon = task.blocked ? <Lock size={16} className="text-zinc-400" /> : task.status === "todo" ? <Circle size={16} className="text-zinc-300 dark:text-zinc-600" /> : <CheckCircle2 size={16} className="text-emerald-500" />;
  return (
    <li data-task={task.key} data-status={task.status} className="flex items-center gap-3 py-2">
      {icon}
      <div className="min-w-0 flex-1">
        <div className="text-[13.5px] font-medium">{t(`settings:tasks.keys.${task.key}`)}</div>
        <div className="text-[12px] text-zinc-500 dark:text-zinc-400">
          {task.blocked ? t("settings:tasks.deviceTaken") : result ?? (task.reward !== null ? t("settings:tasks.reward", { amount: task.reward }) : "")}
        </div>
      </div>
      {task.status === "done" && !task.blocked && <Button testid="task-claim" kind="primary" disabled={busy} onClick={onClaim}>{t("settings:tasks.claim")}</Button>}
      {task.status === "claimed" && <span className="text-[12px] text-zinc-500">{t(`settings:tasks.settle.${task.settle ?? "pending"}`)}</span>}
    </li>
  );
}

export function StarterTasksCard({ deps }: { deps?: TaskBackend }) {
  const [b] = useState(() => deps ?? defaultBackend());
  const balance = useStore(auth().store, (s) => balanceOf(s.user as Record<string, unknown> | null));
  const [tasks, setTasks] = useState<StarterTask[]>([]);
  const [busy, setBusy] = useState<string | null>(null);
  const [results, setResults] = useState<Record<string, string>>({});
  const load = () => b.list().then((a) => setTasks(starterTasks(a)), () => setTasks([]));
  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [balance, b]);
  if (tasks.length === 0) return null;
  const claim = async (key: string) => {
    setBusy(key);
    try {
      const r = claimResult(await b.claim(key));
      const text = r.settle === "settled" ? t("settings:tasks.claimed", { amount: r.credits ?? 0 }) : t(`settings:tasks.settle.${r.settle}`);
      setResults((x) => ({ ...x, [key]: text }));
      if (r.settle === "settled") await b.refreshAccount().catch(() => undefined);
      await load();
    } catch (err) {
      setResults((x) => ({ ...x, [key]: err instanceof Error ? err.message : String(err) }));
    } finally {
      setBusy(null);
    }
  };
  const finished = tasks.filter((x) => x.status !== "todo").length;
  return (
    <div data-testid="starter-tasks" className="rounded-xl border border-zinc-200 bg-white p-4 dark:border-zinc-800 dark:bg-zinc-900/60">
      <div className="mb-2 flex items-center gap-2">
        <Gift size={18} className="text-[var(--brand,#4f46e5)]" aria-hidden />
        <h4 className="m-0 flex-1 text-[14px] font-semibold">{t("settings:tasks.title")}</h4>
        <span className="text-[12px] tabular-nums text-zinc-500">{finished}/{tasks.length}</span>
      </div>
      <ul className="m-0 list-none divide-y divide-zinc-100 p-0 dark:divide-zinc-800">
        {tasks.map((task) => <TaskRow key={task.key} task={task} busy={busy !== null} result={results[task.key] ?? null} onClaim={() => void claim(task.key)} />)}
      </ul>
      {busy && <Notice>{t("settings:common.working")}</Notice>}
    </div>
  );
}

export function UsageSection({ tasks }: { tasks?: TaskBackend }) {
  return (
    <SectionFrame id="usage" title={t("settings:sections.usage.label")} description={t("settings:sections.usage.description")}>
      <StarterTasksCard deps={tasks} />
      <EmptyState icon={BarChart3} title={t("settings:empty.usage.title")} body={t("settings:empty.usage.body")} />
    </SectionFrame>
  );
}
