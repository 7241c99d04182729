// The root's content once the session is known, loaded after the first frame: the title bar,
// the page outlet (or the crash scene) and the always-mounted hosts, each inside its own named
// error boundary. The splash and the start-up order live in root.tsx.
import { useEffect, type ReactNode } from "react";
import { conversationService } from "../agent/repo/shared";
import { workspaceStore } from "../agent/workspaces/shared";
import { ErrorBoundary } from "../frame/boundary";
import { CRASH_SCENE_HOST, crashScene, HOSTS, TITLEBAR_HOST } from "../frame/hosts";
import { newChat } from "../frame/navigation";
import { LAZY_PAGES, LazyOutlet } from "../frame/pages";
import { t } from "../i18n";
import { navigate, router } from "../router/router";
import { guard, type Match, type RouteId } from "../router/routes";
import { ConversationRoute, NewConversationRoute } from "../shell/conversation_route";
import { SessionSidebar } from "../shell/session_sidebar";
import { useCompact } from "../shell/viewport";
import { useWorkspaceNames } from "../shell/workspace_names";
import { useStore } from "../stores/store";
import { Frame } from "./frame";
import { LoginPage } from "./login_page";
import { QrAuthPage } from "./qr_auth_page";
import type { SessionSource } from "./root";
import { PhoneGate } from "./route_gates";

// The chat routes: a conversation by its id, else the page a new conversation starts from; in
// the compact layout the chat home is the conversation list.
function ChatScreen({ match }: { match: Match }) {
  const compact = useCompact();
  if (match.id === "chatSession") return <ConversationRoute conversationId={match.params.sessionId} />;
  if (compact && match.id !== "chatNew") return <SessionPanel match={match} />;
  return <NewConversationRoute key={match.id} />;
}

function SessionPanel({ match }: { match: Match }) {
  const selectedId = match.id === "chatSession" ? match.params.sessionId : null;
  const workspaceNames = useWorkspaceNames(workspaceStore());
  return (
    <div className="session-panel h-full" data-panel="session">
      <SessionSidebar index={conversationService()} selectedId={selectedId} workspaceNames={workspaceNames} onNewChat={() => newChat({ forceWelcome: true })}
        onOpen={(id) => navigate(`/chat/${encodeURIComponent(id)}`)} onLeave={() => navigate("/chat", { replace: true })} />
    </div>
  );
}

const CHAT_ROUTES: RouteId[] = ["index", "chat", "chatNew", "chatSession"];
// A new conversation has no id of its own yet; its pane shows the workspace it will go to.
const NEW_CONVERSATION_PANE = "new";

function Page({ match, visit }: { match: Match; visit: string }) {
  if (CHAT_ROUTES.includes(match.id)) return <ChatScreen match={match} />;
  const lazy = LAZY_PAGES[match.id];
  if (!lazy) return <main data-page={match.id} />;
  return (
    <PhoneGate match={match}>
      <LazyOutlet page={lazy} match={match} visit={visit} />
    </PhoneGate>
  );
}

function PageBoundary({ visit, children }: { visit: string; children: ReactNode }) {
  return (
    <ErrorBoundary name="route" variant="page" resetKeys={[visit]} onRetry={() => router().invalidate()} onBackToChats={() => navigate("/chat")}>
      {children}
    </ErrorBoundary>
  );
}

function SignedIn({ session, match, children }: { session: SessionSource; match: Match; children: ReactNode }) {
  const status = useStore(session.store, (s) => s.status);
  const decision = guard(match, status);
  useEffect(() => {
    if (decision === "toLogin") navigate("/login", { replace: true });
  }, [decision]);
  return decision === "render" ? <>{children}</> : null;
}

function Outlet({ session }: { session: SessionSource }) {
  const { location, resolution, epoch } = useStore(router().store, (s) => s);
  if (resolution.kind !== "match") return <main data-page="not-found">{t("common:nav.notFound")}</main>;
  const match = resolution.match;
  const visit = `${location.path}#${epoch}`;
  if (match.id === "login") return <LoginPage />;
  if (match.id === "qrAuth") return <QrAuthPage search={match.search} />;
  const page = (
    <PageBoundary visit={visit}>
      <Page match={match} visit={visit} />
    </PageBoundary>
  );
  if (!match.shell) return page;
  const chat = CHAT_ROUTES.includes(match.id);
  const conversation = match.id === "chatSession" || match.id === "chatNew";
  return (
    <SignedIn session={session} match={match}>
      <Frame path={location.path} contextPanel={chat ? <SessionPanel match={match} /> : undefined}
        paneConversation={match.id === "chatSession" ? match.params.sessionId : chat ? NEW_CONVERSATION_PANE : null}
        panel={match.search.panel} ownCompactHeader={conversation}>
        {page}
      </Frame>
    </SignedIn>
  );
}

export function RootBody({ session }: { session: SessionSource }) {
  const crashActive = useStore(crashScene, (s) => s.active);
  const { Host: TitleBarHost } = TITLEBAR_HOST;
  const { Host: CrashSceneHost } = CRASH_SCENE_HOST;
  return (
    <>
      <ErrorBoundary name={TITLEBAR_HOST.name}>
        <TitleBarHost />
      </ErrorBoundary>
      {crashActive ? (
        <ErrorBoundary name={CRASH_SCENE_HOST.name} variant="page" onRetry={() => router().invalidate()}
          onBackToChats={() => (crashScene.set({ active: false }), navigate("/chat"))}>
          <CrashSceneHost />
        </ErrorBoundary>
      ) : (
        <Outlet session={session} />
      )}
      {HOSTS.map(({ name, Host }) => (
        <ErrorBoundary key={name} name={name}>
          <Host />
        </ErrorBoundary>
      ))}
    </>
  );
}
