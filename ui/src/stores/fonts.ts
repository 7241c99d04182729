// The font catalogues by id: the family each id names, the stack applied to the page (the
// family first, then the generic fallback), and which ids the system can draw. Fonts are applied
// by family name: the set-up installs JetBrains Mono, Fira Code and the Noto CJK faces from the
// system's packages; the others are drawn when the machine has them.
import { MONO_FONTS, SANS_FONTS } from "./settings";

type Generic = "sans-serif" | "serif" | "monospace";

interface FontEntry {
  family: string | null;
  generic: Generic;
}

// The desktop host makes "sans-serif" the desktop's own font.
const SANS_FALLBACK = "sans-serif";
const SERIF_FALLBACK = '"Noto Serif", "DejaVu Serif", serif';
const MONO_FALLBACK = 'ui-monospace, "SFMono-Regular", "DejaVu Sans Mono", monospace';

const MONO: Record<string, string> = {
  "jetbrains-mono": "JetBrains Mono", "fira-code": "Fira Code", "source-code-pro": "Source Code Pro", "geist-mono": "Geist Mono",
  "cascadia-code": "Cascadia Code", "sf-mono": "SF Mono", menlo: "Menlo", monaco: "Monaco", consolas: "Consolas",
  "maple-mono": "Maple Mono", "sarasa-term": "Sarasa Term SC", iosevka: "Iosevka", monaspace: "Monaspace Neon",
  "commit-mono": "Commit Mono", "victor-mono": "Victor Mono", "ibm-plex-mono": "IBM Plex Mono", hack: "Hack",
};

const SANS: Record<string, string | null> = {
  system: null, pingfang: "PingFang SC", "hiragino-sans-gb": "Hiragino Sans GB", "heiti-sc": "Heiti SC",
  "songti-sc": "Songti SC", "kaiti-sc": "Kaiti SC", "yuanti-sc": "Yuanti SC", fangsong: "FangSong",
  lantinghei: "Lantinghei SC", hannotate: "Hannotate SC", hanzipen: "HanziPen SC", "microsoft-yahei": "Microsoft YaHei",
  simsun: "SimSun", "deng-xian": "DengXian", "noto-sans-sc": "Noto Sans SC", "noto-serif-sc": "Noto Serif SC",
  "lxgw-wenkai": "LXGW WenKai", "harmonyos-sans": "HarmonyOS Sans SC", misans: "MiSans", "oppo-sans": "OPPO Sans",
  "alibaba-puhuiti": "Alibaba PuHuiTi", "smiley-sans": "Smiley Sans", "sarasa-gothic": "Sarasa Gothic SC",
  "source-han-sans-hw": "Source Han Sans HW SC", inter: "Inter", "sf-pro": "SF Pro Text", "helvetica-neue": "Helvetica Neue",
  "avenir-next": "Avenir Next", optima: "Optima", georgia: "Georgia", "segoe-ui": "Segoe UI", roboto: "Roboto",
  "open-sans": "Open Sans", "ibm-plex-sans": "IBM Plex Sans", "source-sans": "Source Sans 3",
};

const SERIF_SANS_IDS = new Set(["songti-sc", "kaiti-sc", "fangsong", "simsun", "noto-serif-sc", "lxgw-wenkai", "georgia", "optima"]);

// The four code fonts the catalogue names as shipping with the interface: always offered (a
// machine without one draws the monospace fallback).
export const BUNDLED_MONO = new Set(["jetbrains-mono", "fira-code", "source-code-pro", "geist-mono"]);

export type FontKind = "sans" | "mono";

export function fontEntry(kind: FontKind, id: string): FontEntry {
  if (kind === "mono") return { family: MONO[id] ?? MONO["jetbrains-mono"], generic: "monospace" };
  return { family: id in SANS ? SANS[id] : null, generic: SERIF_SANS_IDS.has(id) ? "serif" : "sans-serif" };
}

const quoted = (family: string) => `"${family.replace(/["\\]/g, "")}"`;

// The CSS font-family value an id applies.
export function fontStack(kind: FontKind, id: string): string {
  const { family, generic } = fontEntry(kind, id);
  const fallback = kind === "mono" ? MONO_FALLBACK : generic === "serif" ? SERIF_FALLBACK : SANS_FALLBACK;
  return family ? `${quoted(family)}, ${fallback}` : fallback;
}

export function catalogue(kind: FontKind): readonly string[] {
  return kind === "mono" ? MONO_FONTS : SANS_FONTS;
}

// Whether the system draws a family: null when it cannot be told.
export type FontProbe = (family: string, generic: Generic) => boolean | null;

const PROBE_TEXT = "mmmmmmmmmmlli WW 0O 永和九年";
const PROBE_GENERICS: Generic[] = ["monospace", "sans-serif", "serif"];

// A canvas width test: a family the system has draws the probe text at a width other than
// every generic family's.
export function canvasFontProbe(doc: Document = document): FontProbe {
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = doc.createElement("canvas").getContext("2d");
  } catch {
    ctx = null;
  }
  return (family) => {
    if (!ctx) return null;
    const width = (font: string) => {
      ctx!.font = `32px ${font}`;
      return ctx!.measureText(PROBE_TEXT).width;
    };
    return PROBE_GENERICS.some((g) => width(`${quoted(family)}, ${g}`) !== width(g));
  };
}

// The ids a font menu offers: bundled and system fonts, fonts the system has (an unknown
// answer offers the font), and the one already chosen.
export function offeredFonts(kind: FontKind, chosen: string, probe: FontProbe): string[] {
  return catalogue(kind).filter((id) => {
    if (id === chosen) return true;
    const { family, generic } = fontEntry(kind, id);
    if (!family || (kind === "mono" && BUNDLED_MONO.has(id))) return true;
    return probe(family, generic) !== false;
  });
}
