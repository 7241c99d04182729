// Identifiers of 16 characters from a-z and 0-9, drawn from the cryptographic random source.
const ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
export const RANDOM_ID_LENGTH = 16;

export function randomId(length: number = RANDOM_ID_LENGTH): string {
  const out: string[] = [];
  // Bytes at or above the largest multiple of the alphabet size are redrawn, so no letter is favoured.
  const limit = 256 - (256 % ALPHABET.length);
  while (out.length < length) {
    const bytes = crypto.getRandomValues(new Uint8Array(length * 2));
    for (const b of bytes) {
      if (b < limit && out.length < length) out.push(ALPHABET[b % ALPHABET.length]!);
    }
  }
  return out.join("");
}
