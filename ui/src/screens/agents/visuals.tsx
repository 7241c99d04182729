// How an agent looks wherever it is listed: its icon (a name of the icon set, else text such
// as an emoji) on its colour, its badge, and the one-line summaries of skills and model.
import {
  BookOpen, Bot, Briefcase, Brain, Bug, Calculator, ChartBar, Code, Database, Feather, FileText, Globe, GraduationCap,
  Languages, Lightbulb, MessageCircle, Palette, PenLine, Rocket, Search, Shield, Sparkles, Terminal, Wrench,
  type LucideIcon,
} from "lucide-react";
import type { Agent, AgentColor, ModelStrategy } from "../../agent/chat/agents";
import { t } from "../../i18n";
import { isIconName, type Badge, type SkillsSummary } from "./model";

export const AGENT_ICONS: Record<string, LucideIcon> = {
  Bot, Search, Code, ChartBar, Terminal, Languages, MessageCircle, Sparkles, Brain, PenLine, BookOpen, Globe, Wrench,
  Lightbulb, Rocket, Shield, Palette, GraduationCap, Briefcase, Database, Bug, FileText, Calculator, Feather,
};

export const COLOR_CLASSES: Record<AgentColor, string> = {
  brand: "bg-indigo-100 text-indigo-700 dark:bg-indigo-500/20 dark:text-indigo-300",
  search: "bg-sky-100 text-sky-700 dark:bg-sky-500/20 dark:text-sky-300",
  read: "bg-teal-100 text-teal-700 dark:bg-teal-500/20 dark:text-teal-300",
  think: "bg-violet-100 text-violet-700 dark:bg-violet-500/20 dark:text-violet-300",
  info: "bg-blue-100 text-blue-700 dark:bg-blue-500/20 dark:text-blue-300",
  ok: "bg-emerald-100 text-emerald-700 dark:bg-emerald-500/20 dark:text-emerald-300",
  warn: "bg-amber-100 text-amber-800 dark:bg-amber-500/20 dark:text-amber-300",
  neutral: "bg-zinc-100 text-zinc-700 dark:bg-zinc-800 dark:text-zinc-300",
};

export function AgentIcon({ icon, color, size = 36 }: { icon: string; color: AgentColor; size?: number }) {
  const Icon = isIconName(icon) ? AGENT_ICONS[icon] ?? Bot : null;
  return (
    <span
      className={`inline-flex shrink-0 items-center justify-center rounded-xl ${COLOR_CLASSES[color] ?? COLOR_CLASSES.neutral}`}
      style={{ width: size, height: size, fontSize: size * 0.5 }}
      data-agent-icon={icon}
      aria-hidden
    >
      {Icon ? <Icon size={size * 0.5} /> : icon}
    </span>
  );
}

export function BadgeChip({ badge }: { badge: Badge }) {
  if (!badge) return null;
  const look = badge === "default" ? "bg-indigo-50 text-indigo-700 dark:bg-indigo-500/15 dark:text-indigo-300" : "bg-zinc-100 text-zinc-600 dark:bg-zinc-800 dark:text-zinc-300";
  return <span data-badge={badge} className={`shrink-0 rounded px-1.5 py-0.5 text-[11px] font-medium ${look}`}>{t(`agents:badge.${badge}`)}</span>;
}

export function skillsText(summary: SkillsSummary, full = false): string {
  if (summary.kind === "noTools") return t("agents:skills.noTools");
  if (summary.kind === "all") return t("agents:skills.all");
  return full ? t("agents:skills.customFull", { tools: summary.tools, skills: summary.skills }) : t("agents:skills.custom");
}

export function strategyText(strategy: ModelStrategy): string {
  if (strategy.kind === "current") return t("agents:strategy.current");
  if (strategy.kind === "prefer") return t("agents:strategy.prefer", { label: t(`agents:strategy.preferences.${strategy.prefer}`) });
  return strategy.groupCode ? `${strategy.model} · ${strategy.groupCode}` : strategy.model;
}

export type { Agent };
