// The model picker's search: a score per model for a query (name, vendor, description, price
// and billing words), and the order of the names a picker shows.
import type { CatalogueEntry } from "./types";

export const SCORE = {
  nameEquals: 1000,
  nameStarts: 500,
  nameInOrder: 300,
  vendorEquals: 200,
  vendorStarts: 100,
  vendorInOrder: 50,
  descInOrder: 10,
  priceInOrder: 20,
  billingWord: 30,
} as const;

const PER_CALL_WORD = "次";
const TOKEN_WORDS = ["token", "令牌"];

// The query's characters appear in the text in that order, not necessarily together.
export function containsInOrder(text: string, query: string): boolean {
  let at = 0;
  for (const ch of query) {
    at = text.indexOf(ch, at);
    if (at < 0) return false;
    at += ch.length;
  }
  return true;
}

function tiered(text: string | undefined, q: string, points: readonly [number, number, number]): number {
  if (!text) return 0;
  const s = text.toLowerCase();
  if (s === q) return points[0];
  if (s.startsWith(q)) return points[1];
  if (containsInOrder(s, q)) return points[2];
  return 0;
}

// The prices a user may type to find a model, as text.
export function priceText(entry: CatalogueEntry): string {
  const parts = [entry.input_price ?? entry.price, entry.output_price].filter((p) => typeof p === "number");
  return parts.join(" / ");
}

export function searchScore(name: string, entry: CatalogueEntry | undefined, query: string): number {
  const q = query.trim().toLowerCase();
  if (!q) return 0;
  let score = tiered(name, q, [SCORE.nameEquals, SCORE.nameStarts, SCORE.nameInOrder]);
  if (!entry) return score;
  score += tiered(entry.vendor, q, [SCORE.vendorEquals, SCORE.vendorStarts, SCORE.vendorInOrder]);
  if (entry.desc && containsInOrder(entry.desc.toLowerCase(), q)) score += SCORE.descInOrder;
  const price = priceText(entry);
  if (price && containsInOrder(price.toLowerCase(), q)) score += SCORE.priceInOrder;
  if (entry.type === "times" && q.includes(PER_CALL_WORD)) score += SCORE.billingWord;
  if (entry.type === "token" && TOKEN_WORDS.some((w) => q.includes(w))) score += SCORE.billingWord;
  return score;
}

const byName = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// With a query: positive scores only, highest first, ties by name. Without: models that are
// not deprecated first, then by name.
export function searchAndSort(
  names: readonly string[],
  lookup: (name: string) => CatalogueEntry | undefined,
  query: string | undefined,
): string[] {
  if (!query || !query.trim()) {
    const deprecated = (n: string) => (lookup(n)?.deprecated ? 1 : 0);
    return [...names].sort((a, b) => deprecated(a) - deprecated(b) || byName(a, b));
  }
  const scored = names.map((name) => ({ name, score: searchScore(name, lookup(name), query) }));
  return scored
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || byName(a.name, b.name))
    .map((s) => s.name);
}
