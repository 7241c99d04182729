// The settings page: the directory of sections beside the open one (on a phone or in the
// compact layout of a narrow window the directory alone, each section opening as its own page). The open section is the `tab` search
// parameter, so every section has an address of its own.
import { ChevronLeft, ChevronRight } from "lucide-react";
import type { ReactNode } from "react";
import { t } from "../../i18n";
import { platform } from "../../platform/adapter";
import { currentFormFactor } from "../../platform/capabilities";
import { navigate } from "../../router/router";
import type { Search } from "../../router/routes";
import { railBadges } from "../../stores/rail_badges";
import { useCompact } from "../../shell/viewport";
import { useStore } from "../../stores/store";
import { GatewaysSection } from "../pages/gateways_section";
import { groupedSections, listedSections, markedSections, openSection, scopeOf, SECTION_GROUP, type DirectoryFacts, type SectionId } from "./sections";
import { AboutSection } from "./sections/about_section";
import { AccountSection } from "./sections/account_section";
import { AppearanceSection } from "./sections/appearance_section";
import { ChatSection } from "./sections/chat_section";
import { DeviceSection } from "./sections/device_section";
import { LspSection } from "./sections/lsp_section";
import { ModelsSection } from "./sections/models_section";
import { NetworkSection } from "./sections/network_section";
import { NotificationsSection } from "./sections/notifications_section";
import { ImportSection } from "./sections/import_section";
import { ConnectionsSection, ShareSection } from "./sections/placeholder_sections";
import { RuntimeSection } from "./sections/runtime_section";
import { SystemSection } from "./sections/system_section";
import { UsageSection } from "./sections/usage_section";
import { WorkspacesSection } from "./sections/workspaces_section";

export function directoryFacts(): DirectoryFacts {
  return { phone: currentFormFactor() === "phone", gatewaysPossible: platform().kind === "native", remote: null };
}

// One stable component per section, so that a section keeps its state while the page renders.
function SectionBody({ id, phone }: { id: SectionId; phone: boolean }) {
  const native = platform().kind === "native";
  switch (id) {
    case "device": return <DeviceSection />;
    case "account": return <AccountSection phone={phone} />;
    case "connections": return <ConnectionsSection />;
    case "workspaces": return <WorkspacesSection />;
    case "appearance": return <AppearanceSection phone={phone} canZoom={native} />;
    case "chat": return <ChatSection />;
    case "notifications": return <NotificationsSection phone={phone} />;
    case "system": return <SystemSection />;
    case "runtime": return <RuntimeSection />;
    case "models": return <ModelsSection />;
    case "gateways": return <GatewaysSection />;
    case "usage": return <UsageSection />;
    case "share": return <ShareSection />;
    case "import": return <ImportSection />;
    case "lsp": return <LspSection />;
    case "network": return <NetworkSection />;
    case "about": return <AboutSection />;
  }
}

function Directory({ listed, open, marked, grouped }: { listed: SectionId[]; open: SectionId | null; marked: SectionId[]; grouped: boolean }) {
  const item = (id: SectionId, showGroupBreak: boolean) => (
    <li key={id} className={showGroupBreak ? "mt-2 border-t border-zinc-200 pt-2 dark:border-zinc-800" : ""}>
      <button
        type="button" data-tab={id} aria-current={open === id ? "page" : undefined}
        onClick={() => navigate("/settings", { search: { tab: id } })}
        className={`group flex w-full cursor-pointer items-center gap-2 rounded-lg border-0 px-3 py-1.5 text-left text-[13.5px] ${open === id ? "bg-zinc-200/70 font-medium text-zinc-900 dark:bg-zinc-800 dark:text-white" : "bg-transparent text-zinc-600 hover:bg-zinc-100 hover:text-zinc-900 dark:text-zinc-400 dark:hover:bg-zinc-800/60 dark:hover:text-zinc-100"}`}
      >
        <span className="min-w-0 flex-1 truncate">{t(`settings:sections.${id}.label`)}</span>
        {marked.includes(id) && <span data-mark={id} title={t("settings:page.newActivity")} aria-label={t("settings:page.newActivity")} className="h-2 w-2 shrink-0 rounded-full bg-rose-500" />}
        {grouped && <ChevronRight size={15} className="text-zinc-400" aria-hidden />}
      </button>
      {grouped && <p className="m-0 px-3 pb-1 text-[12px] leading-4 text-zinc-500">{t(`settings:sections.${id}.description`)}</p>}
    </li>
  );
  if (grouped) {
    return (
      <nav data-testid="settings-directory" aria-label={t("settings:page.title")}>
        {groupedSections(listed).map((g) => (
          <div key={g.group} className="mb-4">
            <h4 className="m-0 mb-1 px-3 text-[11.5px] font-semibold uppercase tracking-wide text-zinc-500">{t(`settings:groups.${g.group}`)}</h4>
            <ul className="m-0 list-none p-0">{g.sections.map((id) => item(id, false))}</ul>
          </div>
        ))}
      </nav>
    );
  }
  return (
    <nav data-testid="settings-directory" aria-label={t("settings:page.title")}>
      <ul className="m-0 list-none p-0">
        {listed.map((id, i) => item(id, i > 0 && SECTION_GROUP[listed[i - 1]] !== SECTION_GROUP[id]))}
      </ul>
    </nav>
  );
}

export function SettingsScreen({ search, headerActions, facts = directoryFacts() }: { search: Search; headerActions?: ReactNode; facts?: DirectoryFacts }) {
  const badges = useStore(railBadges, (b) => b);
  const scope = scopeOf(facts, search);
  const listed = listedSections(facts, scope);
  // Which sections show is the device's matter; how they are arranged, the window's.
  const single = useCompact() || facts.phone;
  const open = openSection(listed, search.tab, single);
  const marked = markedSections({ feedbackUnread: badges.feedbackUnread, updateOffered: badges.updatePending, shareUnseen: false });

  if (single) {
    return (
      <div className="settings-screen px-4 py-4" data-open={open ?? ""}>
        {open ? (
          <>
            <button type="button" data-testid="settings-back" onClick={() => navigate("/settings")} className="mb-3 inline-flex cursor-pointer items-center gap-1 border-0 bg-transparent p-0 text-[14px] text-[var(--brand,#4f46e5)]">
              <ChevronLeft size={16} aria-hidden />{t("settings:page.title")}
            </button>
            <SectionBody id={open} phone={facts.phone} />
          </>
        ) : (
          <>
            <h2 className="m-0 mb-4 text-[20px] font-semibold">{t("settings:page.title")}</h2>
            <Directory listed={listed} open={null} marked={marked} grouped />
            {headerActions}
          </>
        )}
      </div>
    );
  }
  return (
    <div className="settings-screen flex h-[calc(100vh-36px)] min-h-0" data-open={open ?? ""}>
      <aside className="flex w-60 shrink-0 flex-col gap-3 overflow-y-auto border-r border-zinc-200 px-3 py-5 dark:border-zinc-800">
        <h2 className="m-0 px-3 text-[20px] font-semibold">{t("settings:page.title")}</h2>
        <Directory listed={listed} open={open} marked={marked} grouped={false} />
        {headerActions && <div className="mt-auto border-t border-zinc-200 px-1 pt-3 dark:border-zinc-800">{headerActions}</div>}
      </aside>
      <div className="min-w-0 flex-1 overflow-y-auto">
        <div className="mx-auto max-w-[820px] px-8 py-6">
          {open && <SectionBody key={open} id={open} phone={false} />}
        </div>
      </div>
    </div>
  );
}
