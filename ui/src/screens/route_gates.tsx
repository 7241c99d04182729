// Phone-only replacements of section pages: the controller home with a hint when the phone
// controls no computer, and the capability directory in place of the skills page.
import type { ReactNode } from "react";
import { t } from "../i18n";
import { currentFormFactor, type FormFactor } from "../platform/capabilities";
import { isLocalCall } from "../platform/native_call";
import { navigate } from "../router/router";
import type { Match, RouteId } from "../router/routes";

const GATE_HINTS: Partial<Record<RouteId, string>> = {
  tasks: "common:frame.gate.tasks", skills: "common:frame.gate.skills", mcp: "common:frame.gate.mcp", hooks: "common:frame.gate.hooks",
};

export type PhoneView = { kind: "page" } | { kind: "gate"; hint: string } | { kind: "directory" };

export function phoneView(match: Match, formFactor: FormFactor, remoteMode: boolean): PhoneView {
  if (formFactor !== "phone") return { kind: "page" };
  const hint = GATE_HINTS[match.id];
  if (hint && !remoteMode) return { kind: "gate", hint };
  if (match.id === "skills" && match.search.view !== "tools") return { kind: "directory" };
  return { kind: "page" };
}

export const DIRECTORY_ENTRIES: ReadonlyArray<{ label: string; path: string; search?: Record<string, string> }> = [
  { label: "common:nav.agents", path: "/agents" },
  { label: "common:nav.skills", path: "/skills", search: { view: "tools" } },
  { label: "common:nav.mcp", path: "/mcp" },
  { label: "common:nav.hooks", path: "/hooks" },
];

function CapabilityDirectory() {
  return (
    <main className="capability-directory" data-page="capability-directory">
      {DIRECTORY_ENTRIES.map((e) => (
        <button key={e.path + (e.search?.view ?? "")} type="button" onClick={() => navigate(e.path, { search: e.search })}>
          {t(e.label)}
        </button>
      ))}
    </main>
  );
}

export function PhoneGate({ match, children }: { match: Match; children: ReactNode }) {
  const view = phoneView(match, currentFormFactor(), !isLocalCall());
  if (view.kind === "gate") {
    return (
      <main className="controller-home" data-page="controller-home">
        <p>{t(view.hint)}</p>
      </main>
    );
  }
  if (view.kind === "directory") return <CapabilityDirectory />;
  return <>{children}</>;
}
