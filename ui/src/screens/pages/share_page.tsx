// Where a share link lands until shared pages can be opened here: says so and leads back to
// the chat, so a link never leaves the window on a blank page.
import { Link2Off } from "lucide-react";
import type { PageProps } from "../../frame/pages";
import { t } from "../../i18n";
import { navigate } from "../../router/router";

function SharePage({ match }: PageProps) {
  return (
    <main className="flex h-screen flex-col items-center justify-center gap-3 bg-white px-6 text-center text-zinc-600 dark:bg-zinc-950 dark:text-zinc-300" data-page={match.id}>
      <Link2Off size={28} strokeWidth={1.5} aria-hidden />
      <h1 className="m-0 text-[17px] font-semibold text-zinc-900 dark:text-zinc-100">{t("share:linkPage.title")}</h1>
      <p className="m-0 max-w-[420px] text-[13px] leading-5">{t("share:linkPage.body")}</p>
      <button type="button" data-action="back-to-chat" onClick={() => navigate("/chat", { replace: true })}
        className="mt-2 rounded-lg bg-zinc-900 px-3.5 py-2 text-[13px] font-medium text-white hover:bg-zinc-700 dark:bg-zinc-100 dark:text-zinc-900 dark:hover:bg-zinc-300">
        {t("share:linkPage.back")}
      </button>
    </main>
  );
}

export default SharePage;
