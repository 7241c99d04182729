// The "Add content" menu: an attachment, a file reference ("@" at the caret), the automatic
// skills' switches, the playbooks and servers to invoke by name, and the commands.
import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { AtSign, Check, Command, Paperclip, Plus, Zap } from "lucide-react";
import { t } from "../i18n";
import type { ManualEntry } from "./command_menu";
import { skillEnabled, skillsOff } from "./skills_toggle";

export interface AutoSkill {
  id: string;
  title: string;
}

export interface PlusMenuProps {
  onAttach(): void;
  onReference(): void;
  onCompact(): void;
  onUse(entry: ManualEntry): void;
  autoSkills: AutoSkill[];
  enabledSkills: string[] | null;
  onToggleSkill(id: string): void;
  manualEntries: ManualEntry[];
  attachDisabled?: boolean;
}

const ITEM =
  "flex cursor-pointer items-center gap-2 rounded-lg px-2.5 py-1.5 text-[13px] outline-none data-[disabled]:opacity-40 data-[highlighted]:bg-zinc-100 dark:data-[highlighted]:bg-zinc-800";
const LABEL = "px-2.5 pb-0.5 pt-2 text-[11px] font-semibold uppercase tracking-wide text-zinc-400";
const HINT = "px-2.5 pb-1 text-[11px] text-zinc-400";

export function PlusMenu(props: PlusMenuProps) {
  const off = skillsOff(props.enabledSkills, props.autoSkills.map((s) => s.id));
  return (
    <Dropdown.Root>
      <Dropdown.Trigger
        title={t("chat:composer.plus.tooltip")}
        aria-label={t("chat:composer.plus.title")}
        className="relative inline-flex size-8 items-center justify-center rounded-lg text-zinc-500 hover:bg-zinc-100 hover:text-zinc-800 dark:text-zinc-400 dark:hover:bg-zinc-800 dark:hover:text-zinc-100"
      >
        <Plus className="size-4" />
        {off > 0 && (
          <span className="absolute -right-1 -top-1 rounded-full bg-zinc-700 px-1 text-[9px] leading-3.5 text-white dark:bg-zinc-300 dark:text-zinc-900">
            {t("chat:composer.plus.off", { count: off })}
          </span>
        )}
      </Dropdown.Trigger>
      <Dropdown.Portal>
        <Dropdown.Content
          side="top"
          align="start"
          sideOffset={8}
          className="z-50 max-h-[70vh] min-w-64 overflow-y-auto rounded-xl border border-zinc-200 bg-white p-1 text-zinc-900 shadow-xl dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
        >
          <Dropdown.Item className={ITEM} disabled={props.attachDisabled} onSelect={props.onAttach}>
            <Paperclip className="size-4 text-zinc-400" />
            {t("chat:composer.plus.attach")}
          </Dropdown.Item>
          <Dropdown.Item className={ITEM} onSelect={props.onReference}>
            <AtSign className="size-4 text-zinc-400" />
            {t("chat:composer.plus.reference")}
          </Dropdown.Item>
          {props.autoSkills.length > 0 && (
            <>
              <Dropdown.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-800" />
              <div className={LABEL}>{t("chat:composer.plus.autoSkills")}</div>
              <div className={HINT}>{t("chat:composer.plus.autoSkillsHint")}</div>
              {props.autoSkills.map((skill) => (
                <Dropdown.CheckboxItem
                  key={skill.id}
                  className={ITEM}
                  checked={skillEnabled(props.enabledSkills, skill.id)}
                  onSelect={(e) => e.preventDefault()}
                  onCheckedChange={() => props.onToggleSkill(skill.id)}
                >
                  <span className="flex size-4 items-center justify-center">
                    <Dropdown.ItemIndicator>
                      <Check className="size-3.5 text-indigo-600 dark:text-indigo-400" />
                    </Dropdown.ItemIndicator>
                  </span>
                  {skill.title}
                </Dropdown.CheckboxItem>
              ))}
            </>
          )}
          {props.manualEntries.length > 0 && (
            <>
              <Dropdown.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-800" />
              <div className={LABEL}>{t("chat:composer.plus.manualSkills")}</div>
              <div className={HINT}>{t("chat:composer.plus.manualSkillsHint")}</div>
              {props.manualEntries.map((entry) => (
                <Dropdown.Item key={`${entry.kind ?? "skill"}:${entry.id}`} className={ITEM} onSelect={() => props.onUse(entry)}>
                  <Zap className="size-4 text-zinc-400" />
                  <span className="flex-1 truncate">{entry.title}</span>
                  <span className="text-[11px] text-zinc-400">{t("chat:composer.plus.use")}</span>
                </Dropdown.Item>
              ))}
            </>
          )}
          <Dropdown.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-800" />
          <div className={LABEL}>{t("chat:composer.menu.commands")}</div>
          <Dropdown.Item className={ITEM} onSelect={props.onCompact}>
            <Command className="size-4 text-zinc-400" />
            {t("chat:composer.menu.compactTitle")}
          </Dropdown.Item>
        </Dropdown.Content>
      </Dropdown.Portal>
    </Dropdown.Root>
  );
}
