// SHA-256 as lower-case hex, the one fingerprint of the interface: what a user approved (a
// project's hooks file) and what a transfer must match (attachments) are compared by it.
// Without the page's Web Crypto it throws, so nothing is ever taken as approved by accident.
const FINGERPRINT = /^[0-9a-f]{64}$/;

export async function sha256Hex(data: string | Uint8Array): Promise<string> {
  const bytes = typeof data === "string" ? new TextEncoder().encode(data) : data;
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) throw new Error("SHA-256 is not available in this page");
  const digest = await subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

// Whether a stored value has the form sha256Hex answers; older short hashes do not.
export function isFingerprint(value: unknown): value is string {
  return typeof value === "string" && FINGERPRINT.test(value);
}
