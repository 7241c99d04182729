// Settings: the sections of the settings screen under "/settings?tab=…", and the "Task models"
// dialog reached from the page's header.
import { useState } from "react";
import type { PageProps } from "../../frame/pages";
import { t } from "../../i18n";
import { settings } from "../../stores/settings";
import { useStore } from "../../stores/store";
import { SettingsScreen } from "../settings/settings_screen";
import { Button } from "../settings/controls";
import { TaskModelsDialog, taskModelsDot } from "./task_models_dialog";
import "./settings_page.css";

function SettingsPage({ match }: PageProps) {
  const [taskModels, setTaskModels] = useState(false);
  const dot = useStore(settings().store, (s) => taskModelsDot(s.taskModels, s.taskModelsSeen));
  const open = (
    <span className="relative">
      <Button testid="task-models-open" onClick={() => setTaskModels(true)}>{t("settings:page.taskModels")}</Button>
      {dot && <span className="rail-dot" aria-hidden />}
    </span>
  );
  return (
    <main className="settings-page" data-page={match.id}>
      <SettingsScreen search={match.search} headerActions={open} />
      {taskModels && <TaskModelsDialog onClose={() => setTaskModels(false)} />}
    </main>
  );
}

export default SettingsPage;
