// File classification by name: extension, kind (image, pdf, binary, text), image media type,
// rendered view, highlighting language, and whether decoded text looks binary.
export type FileKind = "image" | "pdf" | "binary" | "text";

const IMAGE_TYPES: Record<string, string> = {
  png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp", gif: "image/gif",
  svg: "image/svg+xml", bmp: "image/bmp", ico: "image/x-icon", avif: "image/avif",
};

const BINARY = new Set(
  ("7z a aac ai apk avi bin bz2 class dat db deb dll dmg doc docx dylib epub exe fig flac flv gz idx jar jks keystore " +
    "m4a m4v mkv mobi mov mp3 mp4 mpg msi o odp ods odt ogg otf pack pdb pkg ppt pptx psd pyc pyd rar rpm sketch so " +
    "sqlite sqlite3 tar tgz ttf wasm wav webm whl woff woff2 xls xlsx xz zip zst").split(" "),
);

const VIEWS: Record<string, "html" | "markdown" | "svg" | "csv"> = {
  html: "html", htm: "html", md: "markdown", markdown: "markdown", svg: "svg", csv: "csv", tsv: "csv",
};

const LANGUAGE_BY_NAME: Record<string, string> = {
  ".gitignore": "ini", ".gitattributes": "ini", ".env": "ini", Procfile: "ini", ".cursorrules": "markdown",
  Dockerfile: "dockerfile", Makefile: "makefile",
};

const LANGUAGES: Array<[string, string[]]> = [
  ["bash", ["bash", "sh", "zsh"]], ["c", ["c", "h"]], ["cpp", ["cc", "cpp", "hpp"]], ["csharp", ["cs"]], ["css", ["css"]],
  ["diff", ["diff", "patch"]], ["dockerfile", ["dockerfile"]], ["go", ["go"]], ["groovy", ["gradle"]], ["html", ["htm", "html"]],
  ["ini", ["conf", "env", "ini", "properties"]], ["java", ["java"]], ["javascript", ["cjs", "js", "mjs"]],
  ["json", ["json", "json5", "jsonc"]], ["jsx", ["jsx"]], ["kotlin", ["kt"]], ["less", ["less"]], ["lua", ["lua"]],
  ["markdown", ["md", "mdc"]], ["mdx", ["mdx"]], ["perl", ["pl"]], ["php", ["php"]], ["powershell", ["ps1"]],
  ["proto", ["proto"]], ["python", ["py"]], ["ruby", ["rb"]], ["rust", ["rs"]], ["scss", ["scss"]], ["sql", ["sql"]],
  ["swift", ["swift"]], ["toml", ["toml"]], ["tsx", ["tsx"]], ["typescript", ["ts", "mts"]], ["vue", ["vue"]],
  ["xml", ["plist", "svg", "xml"]], ["yaml", ["lock", "yaml", "yml"]],
];
const LANGUAGE_BY_EXTENSION = new Map(LANGUAGES.flatMap(([lang, exts]) => exts.map((e) => [e, lang] as const)));

const BINARY_SAMPLE_CHARS = 4096;
const REPLACEMENT_SHARE = 0.02;

function baseName(path: string): string {
  const parts = path.split("/");
  return parts[parts.length - 1];
}

export function fileExtension(path: string): string | null {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return null;
  return name.slice(dot + 1).toLowerCase();
}

export function fileKind(path: string): FileKind {
  const ext = fileExtension(path);
  if (ext === null) return "text";
  if (ext in IMAGE_TYPES) return "image";
  if (ext === "pdf") return "pdf";
  return BINARY.has(ext) ? "binary" : "text";
}

export function imageMediaType(path: string): string | null {
  const ext = fileExtension(path);
  return ext !== null ? (IMAGE_TYPES[ext] ?? null) : null;
}

export function renderedView(path: string): "html" | "markdown" | "svg" | "csv" | null {
  const ext = fileExtension(path);
  return ext !== null ? (VIEWS[ext] ?? null) : null;
}

export function highlightLanguage(path: string): string | null {
  const byName = LANGUAGE_BY_NAME[baseName(path)];
  if (byName) return byName;
  const ext = fileExtension(path);
  return ext !== null ? (LANGUAGE_BY_EXTENSION.get(ext) ?? null) : null;
}

export function looksBinary(text: string | null | undefined): boolean {
  if (!text) return false;
  const sample = text.slice(0, BINARY_SAMPLE_CHARS);
  if (sample.includes("\u0000")) return true;
  let replaced = 0;
  for (const ch of sample) if (ch === "\uFFFD") replaced++;
  return replaced / sample.length > REPLACEMENT_SHARE;
}
