// Settings: the sections built so far (model gateways) and the "Task models" dialog.
import { useState } from "react";
import type { PageProps } from "../../frame/pages";
import { t } from "../../i18n";
import { settings } from "../../stores/settings";
import { useStore } from "../../stores/store";
import { GatewaysSection } from "./gateways_section";
import { TaskModelsDialog, taskModelsDot } from "./task_models_dialog";
import "./settings_page.css";

function SettingsPage({ match }: PageProps) {
  const [taskModels, setTaskModels] = useState(false);
  const dot = useStore(settings().store, (s) => taskModelsDot(s.taskModels, s.taskModelsSeen));
  return (
    <main className="settings-page" data-page={match.id}>
      <header className="settings-header">
        <h2>{t("settings:page.title")}</h2>
        <button type="button" title={t("settings:page.taskModels")} data-testid="task-models-open" onClick={() => setTaskModels(true)} style={{ position: "relative" }}>
          {t("settings:page.taskModels")}
          {dot && <span className="rail-dot" aria-hidden />}
        </button>
      </header>
      <GatewaysSection />
      {taskModels && <TaskModelsDialog onClose={() => setTaskModels(false)} />}
    </main>
  );
}

export default SettingsPage;
