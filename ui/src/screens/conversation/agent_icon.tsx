// The icons agents are stored with, by name; an unknown name shows the generic agent icon.
import { Bot, ChartBar, Code, Languages, MessageCircle, Search, Sparkles, Terminal, type LucideIcon } from "lucide-react";

const AGENT_ICONS: Readonly<Record<string, LucideIcon>> = { Bot, ChartBar, Code, Languages, MessageCircle, Search, Sparkles, Terminal };

export function agentIcon(name: string) {
  const Icon = AGENT_ICONS[name] ?? Bot;
  return <Icon className="size-4" />;
}
