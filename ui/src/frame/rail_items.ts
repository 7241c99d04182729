// The label and icon of each section of the navigation rail, apart from the rail itself (and its
// notification bell), for the pages that only name their section.
import { Blocks, Bot, ListTodo, MessageSquare, Plug, Settings, Webhook, type LucideIcon } from "lucide-react";
import { t } from "../i18n";

const LABELS: Record<string, string> = {
  "/chat": "common:nav.chat", "/agents": "common:nav.agents", "/skills": "common:nav.skills", "/mcp": "common:nav.mcp",
  "/hooks": "common:nav.hooks", "/tasks": "common:nav.tasks", "/settings": "common:nav.settings",
};

const ICONS: Record<string, LucideIcon> = {
  "/chat": MessageSquare, "/agents": Bot, "/skills": Blocks, "/mcp": Plug, "/hooks": Webhook, "/tasks": ListTodo, "/settings": Settings,
};

export function railLabel(path: string): string {
  return t(LABELS[path]);
}

export function railIcon(path: string): LucideIcon | undefined {
  return ICONS[path];
}
