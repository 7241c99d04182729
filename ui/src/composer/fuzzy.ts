// The reference picker's fuzzy score of a query against a path: matched first against the last
// path component, else the whole path; contiguous matches, runs, word starts and matches in
// the name score higher; long paths a little lower. Null when the query does not match.
const WORD_BREAKS = new Set(["/", "-", "_", ".", " "]);
const POINTS = { run: 8, wordStart: 6, inName: 4, sameCase: 1, contiguous: 12, allWordStarts: 14 } as const;
const LENGTH_PENALTY_CHARS = 24;

function isWordStart(path: string, i: number): boolean {
  if (i === 0) return true;
  const prev = path[i - 1];
  if (WORD_BREAKS.has(prev)) return true;
  const ch = path[i];
  return ch !== ch.toLowerCase() && prev !== prev.toUpperCase();
}

// Positions of the query's characters within text (already lower case), or null.
function matchPositions(text: string, q: string): { positions: number[]; contiguous: boolean } | null {
  const at = text.indexOf(q);
  if (at >= 0) return { positions: Array.from(q, (_, i) => at + i), contiguous: true };
  const positions: number[] = [];
  let from = 0;
  for (const ch of q) {
    const i = text.indexOf(ch, from);
    if (i < 0) return null;
    positions.push(i);
    from = i + 1;
  }
  return { positions, contiguous: false };
}

export function fuzzyScore(query: string, path: string): number | null {
  const typed = query.replace(/\s+/g, "");
  const q = typed.toLowerCase();
  if (!q) return 0;
  const lower = path.toLowerCase();
  const nameStart = path.lastIndexOf("/") + 1;
  let found = matchPositions(lower.slice(nameStart), q);
  let offset = nameStart;
  if (!found) {
    found = matchPositions(lower, q);
    offset = 0;
  }
  if (!found) return null;
  const positions = found.positions.map((p) => p + offset);
  let score = q.length;
  let allWordStarts = true;
  positions.forEach((p, i) => {
    if (i > 0 && p === positions[i - 1] + 1) score += POINTS.run;
    if (isWordStart(path, p)) score += POINTS.wordStart;
    else allWordStarts = false;
    if (p >= nameStart) score += POINTS.inName;
    if (path[p] === typed[i]) score += POINTS.sameCase;
  });
  if (found.contiguous) score += POINTS.contiguous * q.length;
  if (allWordStarts && q.length > 1) score += POINTS.allWordStarts * q.length;
  return score - Math.floor(path.length / LENGTH_PENALTY_CHARS);
}
