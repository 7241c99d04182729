// Language servers: the section keeps its place in the directory; the status and configuration
// screen is built with the language-server client.
import { Braces } from "lucide-react";
import { t } from "../../../i18n";
import { EmptyState, SectionFrame } from "../controls";

export function LspSection() {
  return (
    <SectionFrame id="lsp" title={t("settings:sections.lsp.label")} description={t("settings:sections.lsp.description")}>
      <EmptyState icon={Braces} title={t("settings:empty.lsp.title")} body={t("settings:empty.lsp.body")} />
    </SectionFrame>
  );
}
