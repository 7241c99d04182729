// Skill failures as values with a code and parameters; the screen shows them through the
// locale key "skills:error.<code>", and `message` holds the English text for logs and tools.
export type SkillErrorCode =
  | "cancelled" | "notFound" | "rateLimited" | "unreachable" | "httpFailed" | "treeTruncated" | "mirrorEmpty"
  | "npmNoVersion" | "unsupportedSource" | "emptyId" | "bundledId" | "removedId" | "bundledName" | "removedName"
  | "unknownBundled" | "notReadBack" | "bundledUndeletable" | "missingFrontmatter" | "unclosedFrontmatter"
  | "invalidId" | "missingName";

export const SKILL_ERROR_TEXTS: Record<SkillErrorCode, string> = {
  cancelled: "Cancelled",
  notFound: "Not found: {{url}}",
  rateLimited:
    "Rate limited (HTTP {{status}}): {{url}}. GitHub allows 60 unauthenticated requests per hour; wait a while and try again.",
  unreachable:
    "Could not connect ({{reason}}): {{url}}. If your network needs a proxy to reach GitHub, set one in Settings.",
  httpFailed: "Request failed (HTTP {{status}}): {{url}}",
  treeTruncated: "The file list of {{repo}} is too large; GitHub returned only part of it",
  mirrorEmpty: "The mirror has no files",
  npmNoVersion: "npm package {{pkg}} has no published version",
  unsupportedSource:
    "The client cannot install this kind of source ({{kind}}); hand it to the Agent in a conversation: {{source}}",
  emptyId: "Empty skill id: neither the name in SKILL.md nor the directory name yields a valid value",
  bundledId:
    '"{{id}}" is the name of a built-in skill and cannot be used by an imported one. Install it under a different id (or change the name in SKILL.md).',
  removedId:
    '"{{id}}" is the name of a retired built-in skill (the client automatically cleans up a directory of that name); pick a different id.',
  bundledName:
    '"{{id}}" is the name of a built-in skill and cannot be used by an imported one. Change the name in SKILL.md and import again.',
  removedName:
    '"{{id}}" is the name of a retired built-in skill (the client automatically cleans up its leftover directory); pick a different name and import again.',
  unknownBundled: "Unknown built-in skill: {{id}}",
  notReadBack: 'Skill "{{id}}" could not be read back after writing; check {{path}}',
  bundledUndeletable: "Built-in skills cannot be deleted; disable it instead",
  missingFrontmatter: "SKILL.md has no frontmatter (it must start with ---)",
  unclosedFrontmatter: "The SKILL.md frontmatter is not closed properly",
  invalidId: "Invalid skill id: {{id}} (letters, digits and hyphens only)",
  missingName: "SKILL.md has no name",
};

export function fillTemplate(template: string, params: Record<string, unknown>): string {
  return template.replace(/\{\{(\w+)\}\}/g, (_, k: string) => (k in params ? String(params[k]) : ""));
}

export class SkillError extends Error {
  readonly code: SkillErrorCode;
  readonly params: Record<string, unknown>;
  constructor(code: SkillErrorCode, params: Record<string, unknown> = {}) {
    super(fillTemplate(SKILL_ERROR_TEXTS[code], params));
    this.name = "SkillError";
    this.code = code;
    this.params = params;
  }
}
