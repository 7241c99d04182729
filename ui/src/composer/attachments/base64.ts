// Standard base64 of bytes. The text is built from slices whose length is a multiple of 3, so
// no slice but the last carries padding and the joined text is one valid base64 text; each
// slice stays small enough to pass its bytes to String.fromCharCode as arguments.
export const BASE64_SLICE_BYTES = 3 * 8192;

export function encodeBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += BASE64_SLICE_BYTES) {
    parts.push(btoa(String.fromCharCode(...bytes.subarray(i, i + BASE64_SLICE_BYTES))));
  }
  return parts.join("");
}
