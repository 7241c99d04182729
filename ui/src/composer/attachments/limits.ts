// The attachment limits and the texts that name them.
import { t } from "../../i18n";

export const ATTACHMENT_LIMIT_BYTES = 32 * 1024 * 1024;
export const FILES_PER_BATCH = 10;
export const REENCODE_ABOVE_BYTES = 512 * 1024;
export const LONGEST_EDGE_PX = 2048;
export const JPEG_QUALITY = 0.85;
export const LOCAL_CHUNK_BYTES = 256 * 1024;
export const PARALLEL_PUTS = 4;
export const COMMIT_ROUNDS = 5;
export const FINISHED_ROW_MS = 1500;
export const PREVIEWS_KEPT = 12;
const BYTES_PER_MB = 1048576;

export type SizeMessageForm = "remote" | "desktop" | "plain";

export function megabytes(bytes: number): number {
  return Math.round(bytes / BYTES_PER_MB);
}

export function sizeMessage(bytes: number, form: SizeMessageForm): string {
  const values = { size: megabytes(bytes), limit: megabytes(ATTACHMENT_LIMIT_BYTES) };
  return t(`chat:attachments.tooLarge.${form}`, values);
}
