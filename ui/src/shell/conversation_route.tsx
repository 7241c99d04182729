// The conversation route's page: the place the conversation screen fills, given the id the
// route names.
import { t } from "../i18n";

export function ConversationRoute({ conversationId }: { conversationId: string }) {
  return (
    <main className="flex h-full items-center justify-center text-zinc-500" data-page="chatSession" data-conversation={conversationId}>
      <p className="m-0 max-w-full truncate text-sm">{t("shell:conversation.placeholder", { id: conversationId })}</p>
    </main>
  );
}
