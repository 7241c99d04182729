// The reasoning-effort chip: "Thinking · <level>" with a menu of the levels and "Turn off
// thinking"; the composer opens it with Ctrl+T.
import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { Brain, Check } from "lucide-react";
import { t } from "../../i18n";
import { EFFORT_CHOICES, type EffortChoice } from "./effort";

export interface EffortChipProps {
  value: EffortChoice;
  onChange(value: EffortChoice): void;
  open: boolean;
  onOpenChange(open: boolean): void;
}

export function EffortChip({ value, onChange, open, onOpenChange }: EffortChipProps) {
  const off = value === "off";
  const level = off ? t("chat:effort.off") : t(`chat:effort.levels.${value}.name`);
  const tooltip = `${t(off ? "chat:effort.tooltipOff" : "chat:effort.tooltip")} · ⌃T`;
  return (
    <Dropdown.Root open={open} onOpenChange={onOpenChange}>
      <Dropdown.Trigger
        title={tooltip}
        data-testid="effort-chip"
        className="inline-flex h-7 shrink-0 items-center gap-1.5 whitespace-nowrap rounded-lg px-2 text-[13px] text-zinc-600 hover:bg-zinc-100 dark:text-zinc-400 dark:hover:bg-zinc-800"
      >
        <Brain className={`size-3.5 ${off ? "opacity-50" : ""}`} />
        <span>{t("chat:effort.chip", { level })}</span>
      </Dropdown.Trigger>
      <Dropdown.Portal>
        <Dropdown.Content
          side="top"
          align="end"
          sideOffset={8}
          className="z-50 min-w-56 rounded-xl border border-zinc-200 bg-white p-1 text-zinc-900 shadow-xl dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
        >
          {EFFORT_CHOICES.map((choice) => (
            <Dropdown.Item
              key={choice}
              onSelect={() => onChange(choice)}
              className="flex cursor-pointer items-center gap-2 rounded-lg px-2.5 py-1.5 text-[13px] outline-none data-[highlighted]:bg-zinc-100 dark:data-[highlighted]:bg-zinc-800"
            >
              <span className="flex-1">
                <span className="block">{t(`chat:effort.levels.${choice}.name`)}</span>
                <span className="block text-xs text-zinc-500">{t(`chat:effort.levels.${choice}.hint`)}</span>
              </span>
              {choice === value && <Check className="size-4 text-indigo-600 dark:text-indigo-400" />}
            </Dropdown.Item>
          ))}
          <Dropdown.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-800" />
          <Dropdown.Item
            onSelect={() => onChange("off")}
            className="flex cursor-pointer items-center gap-2 rounded-lg px-2.5 py-1.5 text-[13px] outline-none data-[highlighted]:bg-zinc-100 dark:data-[highlighted]:bg-zinc-800"
          >
            <span className="flex-1">{t("chat:effort.turnOff")}</span>
            {off && <Check className="size-4 text-indigo-600 dark:text-indigo-400" />}
          </Dropdown.Item>
        </Dropdown.Content>
      </Dropdown.Portal>
    </Dropdown.Root>
  );
}
