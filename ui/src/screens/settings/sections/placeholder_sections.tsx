// Sections whose screens are not built yet: each keeps its place in the directory and says
// what will be there.
import { Cable, Share2, type LucideIcon } from "lucide-react";
import { t } from "../../../i18n";
import { EmptyState, SectionFrame } from "../controls";

function Placeholder({ id, icon }: { id: string; icon: LucideIcon }) {
  return (
    <SectionFrame id={id} title={t(`settings:sections.${id}.label`)} description={t(`settings:sections.${id}.description`)}>
      <EmptyState icon={icon} title={t(`settings:empty.${id}.title`)} body={t(`settings:empty.${id}.body`)} />
    </SectionFrame>
  );
}

export const ConnectionsSection = () => <Placeholder id="connections" icon={Cable} />;
export const ShareSection = () => <Placeholder id="share" icon={Share2} />;
