// Stand-in pages for the sections whose screens are built separately: each marks its place
// in the frame with the route's id and search parameters.
import type { PageProps } from "../../frame/pages";

function SectionPage({ match }: PageProps) {
  return (
    <main className="page-placeholder" data-page={match.id}>
      <h2>{match.id}</h2>
    </main>
  );
}

export default SectionPage;
