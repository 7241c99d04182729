// Language servers: the section shows the servers of the current workspace's folders (its status,
// install and approval screen lives with the language-server client).
import { useEffect, useMemo, useState } from "react";
import { workspaceStore } from "../../../agent/workspaces/shared";
import type { WorkspacesDocument } from "../../../agent/workspaces/types";
import { LspSettingsSection } from "../../../lsp/settings_section";
import { t } from "../../../i18n";
import { SectionFrame } from "../controls";

function currentRoots(doc: WorkspacesDocument | null): string[] {
  const ws = doc?.workspaces.find((w) => w.id === doc.currentId);
  return ws ? ws.roots.map((r) => r.path) : [];
}

export function LspSection() {
  const [store] = useState(() => workspaceStore());
  const [doc, setDoc] = useState<WorkspacesDocument | null>(null);
  useEffect(() => {
    store.load().then(setDoc, () => setDoc(null));
    return store.subscribe(setDoc);
  }, [store]);
  const key = currentRoots(doc).join("\n");
  const roots = useMemo(() => (key ? key.split("\n") : []), [key]);
  return (
    <SectionFrame id="lsp" title={t("settings:sections.lsp.label")} description={t("settings:sections.lsp.description")}>
      <LspSettingsSection roots={roots} />
    </SectionFrame>
  );
}
