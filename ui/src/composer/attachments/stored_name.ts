// The name an uploaded file is stored under: "att-", the local time as 14 digits, "-", the
// sanitised stem and "-" (when the stem is not empty), 4 random base-36 characters, ".", the
// extension; and the id of one upload.
const STEM_MAX_CODE_POINTS = 40;
const RANDOM_CHARS = 4;
const UPLOAD_ID_RANDOM_CHARS = 8;
// Control characters, separators, white space and the characters no file system takes.
const UNSAFE_RUN = /[\p{Cc}\p{Z}\s/\\:*?"<>|]+/gu;

const EXTENSION_BY_MIME: Record<string, string> = {
  "image/png": "png",
  "image/jpeg": "jpg",
  "image/webp": "webp",
  "image/gif": "gif",
  "application/pdf": "pdf",
  "text/plain": "txt",
};

export function randomBase36(count: number, random: () => number = Math.random): string {
  let out = "";
  for (let i = 0; i < count; i++) out += Math.floor(random() * 36).toString(36);
  return out;
}

// The name before its last dot; a leading dot does not count.
export function stemOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function sanitiseStem(stem: string): string {
  let s = stem.replace(UNSAFE_RUN, "-").replace(/\./g, "-").replace(/-+/g, "-").replace(/^-+/, "");
  s = Array.from(s).slice(0, STEM_MAX_CODE_POINTS).join("");
  return s.replace(/-+$/, "");
}

export function extensionFor(name: string, mime: string, reencoded: boolean): string {
  if (reencoded) return "jpg";
  const dot = name.lastIndexOf(".");
  const own = dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
  if (/^[a-z0-9]{1,8}$/.test(own)) return own;
  return EXTENSION_BY_MIME[mime] ?? "bin";
}

function twoDigits(n: number): string {
  return String(n).padStart(2, "0");
}

export function localStamp(date: Date): string {
  return (
    String(date.getFullYear()).padStart(4, "0") +
    twoDigits(date.getMonth() + 1) +
    twoDigits(date.getDate()) +
    twoDigits(date.getHours()) +
    twoDigits(date.getMinutes()) +
    twoDigits(date.getSeconds())
  );
}

export interface NameInput {
  name: string;
  mime: string;
  reencoded: boolean;
  now?: Date;
  random?: () => number;
}

export function storedFilename(input: NameInput): string {
  const stem = sanitiseStem(stemOf(input.name));
  const head = `att-${localStamp(input.now ?? new Date())}-${stem ? stem + "-" : ""}`;
  return `${head}${randomBase36(RANDOM_CHARS, input.random)}.${extensionFor(input.name, input.mime, input.reencoded)}`;
}

export function uploadId(now: number = Date.now(), random?: () => number): string {
  return `${now.toString(36)}-${randomBase36(UPLOAD_ID_RANDOM_CHARS, random)}`;
}
