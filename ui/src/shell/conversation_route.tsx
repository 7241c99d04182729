// The conversation route's page: the place the conversation screen fills, given the id the
// route names. Until that screen is wired in, it names the conversation by its title.
import { useSyncExternalStore } from "react";
import { conversationService } from "../agent/repo/shared";
import { t } from "../i18n";

export function ConversationRoute({ conversationId }: { conversationId: string }) {
  const service = conversationService();
  const title = useSyncExternalStore(
    (l) => service.subscribe(l),
    () => service.snapshot().find((r) => r.id === conversationId)?.title,
  );
  return (
    <main className="flex h-full items-center justify-center text-zinc-500" data-page="chatSession" data-conversation={conversationId}>
      <h1 className="m-0 max-w-full truncate text-base font-medium">{title?.trim() || t("shell:sidebar.untitled")}</h1>
    </main>
  );
}
