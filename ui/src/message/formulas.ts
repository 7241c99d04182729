// TeX formulas of a body, typeset by KaTeX through rehype-katex, each distinct formula once: a
// body rendered again while it streams, or shown again later, takes the markup of formulas it
// has already met from a bounded cache instead of typesetting them anew.
import type { Element, ElementContent, Root } from "hast";
import rehypeKatex, { type Options } from "rehype-katex";
import { BoundedCache } from "./bounded_cache";

const MATH_CLASSES = ["language-math", "math-display", "math-inline"];
const MAX_FORMULAS = 2_000;
const MAX_FORMULA_CHARS = 400_000;

type Transform = (tree: Root, file: unknown) => void;

function classesOf(node: Element): string[] {
  const value = node.properties?.className;
  return Array.isArray(value) ? value.map(String) : [];
}

// The element rehype-katex replaces: a math element, or a `pre` around a math `code`.
function isFormula(node: Element): boolean {
  if (classesOf(node).some((c) => MATH_CLASSES.includes(c))) return true;
  return node.tagName === "pre" && node.children.some((c) => c.type === "element" && c.tagName === "code" && classesOf(c).includes("language-math"));
}

// Everything rehype-katex reads from a formula element: tags, classes and text.
function signature(node: ElementContent): string {
  if (node.type === "text") return JSON.stringify(node.value);
  if (node.type !== "element") return "";
  return `<${node.tagName} ${classesOf(node).join(" ")}>${node.children.map(signature).join("")}</>`;
}

function typeset(parent: Root | Element, file: unknown, transform: Transform, cache: BoundedCache<ElementContent[]>): void {
  for (let i = 0; i < parent.children.length; i++) {
    const child = parent.children[i]!;
    if (child.type !== "element") continue;
    if (!isFormula(child)) {
      typeset(child, file, transform, cache);
      continue;
    }
    const key = signature(child);
    let markup = cache.get(key);
    if (!markup) {
      // The library itself typesets the formula, alone in a tree of its own.
      const alone: Root = { type: "root", children: [child] };
      transform(alone, file);
      markup = alone.children as ElementContent[];
      cache.set(key, markup, key.length);
    }
    // Each body gets its own copy: later steps of a rendering may change the nodes they are given.
    const copy = structuredClone(markup);
    (parent.children as ElementContent[]).splice(i, 1, ...copy);
    i += copy.length - 1;
  }
}

// A rehype plugin: rehype-katex with the given options, one typesetting per distinct formula.
export function rehypeFormulas(options: Options) {
  const transform = rehypeKatex(options) as unknown as Transform;
  const cache = new BoundedCache<ElementContent[]>(MAX_FORMULAS, MAX_FORMULA_CHARS);
  return () => (tree: Root, file: unknown) => typeset(tree, file, transform, cache);
}
