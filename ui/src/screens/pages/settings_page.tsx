// Settings: the sections of the settings screen under "/settings?tab=…", and the "Task models"
// dialog reached from the page's header.
import { useState } from "react";
import type { PageProps } from "../../frame/pages";
import { t } from "../../i18n";
import { settings } from "../../stores/settings";
import { useStore } from "../../stores/store";
import { SettingsScreen } from "../settings/settings_screen";
import { Cpu } from "lucide-react";
import { TaskModelsDialog, taskModelsDot } from "./task_models_dialog";
import "./settings_page.css";

function SettingsPage({ match }: PageProps) {
  const [taskModels, setTaskModels] = useState(false);
  const dot = useStore(settings().store, (s) => taskModelsDot(s.taskModels, s.taskModelsSeen));
  const open = (
    <button
      type="button" data-testid="task-models-open" onClick={() => setTaskModels(true)}
      className="relative flex w-full cursor-pointer items-center gap-2 rounded-lg border-0 bg-transparent px-3 py-2 text-left text-[13.5px] text-zinc-600 hover:bg-zinc-100 hover:text-zinc-900 dark:text-zinc-400 dark:hover:bg-zinc-800/60 dark:hover:text-zinc-100"
    >
      <Cpu size={15} aria-hidden />
      <span className="flex-1">{t("settings:page.taskModels")}</span>
      {dot && <span data-mark="task-models" className="h-2 w-2 rounded-full bg-rose-500" aria-hidden />}
    </button>
  );
  return (
    <main className="settings-page" data-page={match.id}>
      <SettingsScreen search={match.search} headerActions={open} />
      {taskModels && <TaskModelsDialog onClose={() => setTaskModels(false)} />}
    </main>
  );
}

export default SettingsPage;
