// Texts by namespace and key in English and Simplified Chinese: language choice, tables,
// lookup with interpolation, plurals and English fallback. Keys are "namespace:dotted.path".
import i18next, { type i18n as I18n } from "i18next";
import { uiStorage } from "../platform/ui_storage";
import { parseTables, type Tables } from "../locales/tables";

export const LANGUAGES = ["en-US", "zh-CN"] as const;
export type Language = (typeof LANGUAGES)[number];
export const DEFAULT_LANGUAGE: Language = "en-US";
export type LanguagePreference = Language | "system";
export const LANGUAGE_KEY = "vek-agent.lang";
export const NAMESPACES = [
  "common", "agents", "approval", "auth", "boards", "chat", "cli", "errors", "files", "hooks", "lsp", "mcp", "message",
  "migration", "notifications", "remote", "runtime", "settings", "share", "shell", "skills", "system", "tasks",
  "terminal", "tools", "tray", "update", "visual", "workspaces", "review",
];

function isLanguage(v: unknown): v is Language {
  return (LANGUAGES as readonly unknown[]).includes(v);
}

export function readLanguagePreference(): LanguagePreference {
  const stored = uiStorage().getItem(LANGUAGE_KEY);
  return isLanguage(stored) ? stored : "system";
}

export function setLanguagePreference(pref: LanguagePreference): void {
  uiStorage().setItem(LANGUAGE_KEY, pref);
}

export function resolveSystemLanguage(tags: readonly string[]): Language {
  for (const raw of tags) {
    const tag = raw?.trim();
    if (!tag) continue;
    const base = tag.split(/[-_.]/)[0].toLowerCase();
    if (base === "zh") return "zh-CN";
    if (base === "en") return "en-US";
    if (base.length >= 2 && /^[a-z]+$/.test(base) && base !== "posix") return DEFAULT_LANGUAGE;
  }
  return DEFAULT_LANGUAGE;
}

export function resolveLanguage(pref: string, tags: readonly string[]): Language {
  return isLanguage(pref) ? pref : resolveSystemLanguage(tags);
}

function browserTags(): string[] {
  if (typeof navigator === "undefined") return [];
  return navigator.languages?.length ? [...navigator.languages] : navigator.language ? [navigator.language] : [];
}

// The English texts load in every language (as the texts or as their fallback), so their code
// can load while the storage that names the language is being prepared.
export function prefetchDefaultTexts(): void {
  import("../locales/en-US").catch(() => undefined);
}

async function loadTables(lang: Language): Promise<Tables> {
  const mod = lang === "zh-CN" ? await import("../locales/zh-CN") : await import("../locales/en-US");
  // Each translator gets its own copy: the library writes into the objects it is given.
  return parseTables(mod.default);
}

let instance: I18n | null = null;
let resolved: Language = DEFAULT_LANGUAGE;

export async function createTranslator(lang: Language): Promise<I18n> {
  const resources: Record<string, Tables> = { [lang]: await loadTables(lang) };
  if (lang !== DEFAULT_LANGUAGE) resources[DEFAULT_LANGUAGE] = await loadTables(DEFAULT_LANGUAGE);
  const t = i18next.createInstance();
  await t.init({
    lng: lang,
    fallbackLng: DEFAULT_LANGUAGE,
    supportedLngs: [...LANGUAGES],
    load: "currentOnly",
    ns: NAMESPACES,
    defaultNS: "common",
    resources,
    initAsync: false,
    interpolation: { escapeValue: false },
    returnNull: false,
    appendNamespaceToMissingKey: true,
    parseMissingKeyHandler: (key: string, defaultValue?: string) => defaultValue ?? key,
  });
  return t;
}

export async function initI18n(): Promise<void> {
  resolved = resolveLanguage(readLanguagePreference(), browserTags());
  instance = await createTranslator(resolved);
  if (typeof document !== "undefined") document.documentElement.lang = resolved;
}

export function t(key: string, values?: Record<string, unknown>): string {
  if (!instance) return (values?.defaultValue as string | undefined) ?? key;
  return instance.t(key, values as never) as unknown as string;
}

export function currentLanguage(): Language {
  return isLanguage(resolved) ? resolved : DEFAULT_LANGUAGE;
}

export function translator(): I18n | null {
  return instance;
}
