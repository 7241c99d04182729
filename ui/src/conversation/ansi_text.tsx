// Terminal output drawn with its colours; the text stays text.
import { useMemo, type CSSProperties } from "react";
import { parseAnsi, type AnsiStyle } from "./ansi";

function css(s: AnsiStyle): CSSProperties | undefined {
  if (Object.keys(s).length === 0) return undefined;
  const deco = [s.underline ? "underline" : "", s.strike ? "line-through" : ""].filter(Boolean).join(" ");
  return {
    ...(s.bold ? { fontWeight: 600 } : {}),
    ...(s.italic ? { fontStyle: "italic" } : {}),
    ...(deco ? { textDecoration: deco } : {}),
    ...(s.fg ? { color: s.fg } : {}),
    ...(s.bg ? { backgroundColor: s.bg } : {}),
  };
}

export function AnsiText({ text }: { text: string }) {
  const runs = useMemo(() => parseAnsi(text), [text]);
  return (
    <>
      {runs.map((r, i) => (
        <span key={i} style={css(r.style)}>
          {r.text}
        </span>
      ))}
    </>
  );
}
