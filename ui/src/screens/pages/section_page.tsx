// Stand-in pages for the sections whose screens are built separately: each marks its place
// in the frame with the route's id, under the section's name as the rail calls it.
import { railIcon, railLabel } from "../../frame/rail_items";
import type { PageProps } from "../../frame/pages";

function SectionPage({ match }: PageProps) {
  const section = `/${match.id}`;
  const Icon = railIcon(section);
  return (
    <main className="page-placeholder flex h-[calc(100vh-36px)] flex-col items-center justify-center gap-3 text-zinc-500" data-page={match.id}>
      {Icon && <Icon size={28} strokeWidth={1.5} aria-hidden />}
      {Icon && <h2 className="m-0 text-[15px] font-medium text-zinc-700 dark:text-zinc-300">{railLabel(section)}</h2>}
    </main>
  );
}

export default SectionPage;
