// The long answers of the long-answer bench: one reply holding a 20,000-line code block, and a
// 2.9 MB reply of headings, prose, lists, tables, inline code and code blocks, built the same way
// on every run.

export const CODE_LINES = 20_000;
export const MIXED_BYTES = 2_900_000;
// The last line inside the code block and the last sentence of every answer.
export const CODE_END = "// the end of the generated module";
export const ANSWER_END = "That is the end of the answer.";

function codeLine(i: number): string {
  switch (i % 5) {
    case 0:
      return `export function step${i}(input: number): number {`;
    case 1:
      return `  const scaled = input * ${i % 97} + "${i}".length; // line ${i}`;
    case 2:
      return `  if (scaled > ${i}) return scaled - ${i % 13};`;
    case 3:
      return `  return scaled;`;
    default:
      return `}`;
  }
}

export function codeAnswer(lines = CODE_LINES, language = "ts"): string {
  const body = Array.from({ length: lines }, (_, i) => codeLine(i)).join("\n");
  return `Here is the whole generated module:\n\n\`\`\`${language}\n${body}\n${CODE_END}\n\`\`\`\n\n${ANSWER_END}`;
}

function section(k: number): string {
  return [
    `## Section ${k}: what the step does`,
    "",
    `The step number ${k} reads the \`input_${k}\` value, **scales** it and writes the result to *the table* below; see [the notes](https://example.com/notes/${k}) for the background of this part of the answer.`,
    "",
    `- the first point of section ${k}, with \`code\``,
    `- the second point, which runs a little longer so that the line wraps in a narrow window`,
    `  - a nested point under it`,
    "",
    "| name | value | note |",
    "|---|---:|---|",
    `| alpha | ${k} | first |`,
    `| beta | ${k * 2} | second |`,
    "",
    "```python",
    ...Array.from({ length: 12 }, (_, i) => `def part_${k}_${i}(x):\n    return x * ${i} + ${k}  # keep it simple`),
    "```",
    "",
    `> A quote that closes section ${k}.`,
    "",
  ].join("\n");
}

export function mixedAnswer(bytes = MIXED_BYTES): string {
  const parts: string[] = ["# A very long report", ""];
  let size = 0;
  for (let k = 1; size < bytes; k++) {
    const s = section(k);
    parts.push(s);
    size += s.length + 1;
  }
  parts.push(ANSWER_END);
  return parts.join("\n");
}
