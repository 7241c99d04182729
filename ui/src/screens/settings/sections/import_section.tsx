// The Settings import section: what the importer does and the button that opens its wizard.
import { Import } from "lucide-react";
import { useState } from "react";
import { t } from "../../../i18n";
import { appImportEnvironment, type ImportEnvironment } from "../../../agent/import/runtime";
import { Button, SectionFrame } from "../controls";
import { ImportWizard } from "./import_wizard";

export function ImportSection({ env }: { env?: ImportEnvironment }) {
  const [open, setOpen] = useState(false);
  const [environment] = useState(() => env ?? appImportEnvironment());
  return (
    <SectionFrame id="import" title={t("settings:sections.import.label")} description={t("settings:sections.import.description")}>
      <div className="flex items-start gap-4 rounded-xl border border-zinc-200 bg-white px-4 py-4 dark:border-zinc-800 dark:bg-zinc-900/60">
        <Import size={22} className="mt-0.5 shrink-0 text-zinc-400" aria-hidden />
        <div className="min-w-0 flex-1">
          <p className="m-0 text-[13px] leading-5 text-zinc-600 dark:text-zinc-300">{t("migration:wizard.intro")}</p>
          <div className="mt-3">
            <Button testid="import-open" kind="primary" onClick={() => setOpen(true)}>{t("migration:wizard.start")}</Button>
          </div>
        </div>
      </div>
      {open && <ImportWizard env={environment} onClose={() => setOpen(false)} />}
    </SectionFrame>
  );
}
