// The icons agents are stored with, by name, from the gallery's icon set; a stored emoji is
// drawn as text and an unknown name shows the generic agent icon.
import { Bot } from "lucide-react";
import { isIconName } from "../agents/model";
import { AGENT_ICONS } from "../agents/visuals";

export function agentIcon(name: string) {
  if (!isIconName(name)) return <span className="text-[15px] leading-none">{name}</span>;
  const Icon = AGENT_ICONS[name] ?? Bot;
  return <Icon className="size-4" />;
}
