// The texts of a compaction: the summary request the model answers, the summary read back
// from its reply, the note that continues a compacted turn, and the error texts that mean the
// request no longer fits the model's window.
import { estimateMessagesTokens } from "../loop/context";
import type { ModelMessage } from "../transport";

const PREAMBLE = [
  "CRITICAL: Respond with TEXT ONLY. Do NOT call any tools.",
  "",
  "- Do NOT use read_file, run_shell, grep, glob, edit or ANY other tool.",
  "- You already have all the context you need in the conversation above.",
  "- Tool calls will be REJECTED and will waste your only turn; you will fail the task.",
  "- Your entire reply must be plain text: an <analysis> block followed by a <summary> block.",
].join("\n");

const MAIN = `Your task is to create a detailed summary of the conversation so far, paying close attention to the user's explicit requests and your previous actions.
This summary should be thorough in capturing technical details, code patterns and architectural decisions that are essential for continuing the work without losing context.

Before your final summary, wrap your analysis in <analysis> tags to organize your thoughts. In your analysis:
1. Go through the conversation chronologically. For each part, identify:
   - The user's explicit requests and intents
   - Your approach to addressing them
   - Key decisions, technical concepts and code patterns
   - Specific details: file names, full code snippets, function signatures, file edits
   - Errors you ran into and how you fixed them
   - Specific user feedback, especially where the user told you to do something differently
   - Security-relevant instructions of the user, kept verbatim
2. Double-check for technical accuracy and completeness.

Your summary should include the following sections:

1. Primary Request and Intent: all of the user's explicit requests and intents in detail
2. Key Technical Concepts: the important technical concepts, technologies and frameworks discussed
3. Files and Code Sections: the files examined, modified or created, with full code snippets where they matter and why each matters
4. Errors and fixes: every error you ran into and how you fixed it, with the user's feedback on it
5. Problem Solving: problems solved and any ongoing troubleshooting
6. All user messages: every user message that is not a tool result, to keep the user's feedback and changing intent
7. Pending Tasks: the tasks you were explicitly asked to work on that are not done
8. Current Work: precisely what was being worked on immediately before this summary, with file names and code snippets
9. Optional Next Step: the next step directly in line with the user's most recent explicit request, with verbatim quotes of that request and of where you left off

Here is an example of how your output should be structured:

<example>
<analysis>
[Your thought process, making sure all points are covered thoroughly and accurately]
</analysis>

<summary>
1. Primary Request and Intent:
   [Detailed description]

2. Key Technical Concepts:
   - [Concept 1]

3. Files and Code Sections:
   - [File Name 1]
      - [Why this file is important]
      - [Important code snippet]

4. Errors and fixes:
    - [Error 1]: [How it was fixed]

5. Problem Solving:
   [Description]

6. All user messages:
    - [Message 1]

7. Pending Tasks:
   - [Task 1]

8. Current Work:
   [Precise description of the current work]

9. Optional Next Step:
   [The next step, with verbatim quotes]
</summary>
</example>

There may be additional summarization instructions in the context. Follow them when you write the summary. Examples of such instructions:
<example>
## Compact Instructions
When summarizing the conversation focus on typescript code changes and also remember the mistakes you made and how you fixed them.
</example>

<example>
# Summary instructions
When you are using compact - please focus on test output and code changes. Include file reads verbatim.
</example>`;

const SYSTEM_NOT_SUMMARISED =
  "The system prompt (environment details, available tools and skills, standing rules and reminders) is re-sent in full on every turn, so do not restate any of it in the summary.";

const CLOSING = "REMINDER: Do NOT call any tools. Respond with plain text only: an <analysis> block followed by a <summary> block. Tool calls will be rejected.";

export function buildSummaryPrompt(extra?: string): string {
  const additional = [SYSTEM_NOT_SUMMARISED, extra?.trim() ?? ""].filter(Boolean).join("\n\n");
  return `${PREAMBLE}\n\n${MAIN}\n\nAdditional Instructions:\n${additional}\n\n${CLOSING}`;
}

// The section of the project rules that asks for a particular summary: a heading whose text is
// "compact instructions" or "summary instructions", up to the next heading of its level or higher.
export function extractCompactInstructions(rules: string): string {
  const lines = rules.split(/\r?\n/);
  const heading = /^(#{1,6})\s+(.*?)\s*#*\s*$/;
  for (let i = 0; i < lines.length; i++) {
    const m = heading.exec(lines[i]!);
    if (!m || !/^(compact|summary) instructions$/i.test(m[2]!.trim())) continue;
    const level = m[1]!.length;
    const body: string[] = [];
    for (let j = i + 1; j < lines.length; j++) {
      const next = heading.exec(lines[j]!);
      if (next && next[1]!.length <= level) break;
      body.push(lines[j]!);
    }
    return body.join("\n").trim();
  }
  return "";
}

const TAG_BLOCK = (tag: string) => new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, "i");

// The summary in a reply: analysis blocks dropped, then the first summary block, else a
// conversation-summary block, else what follows an unclosed summary tag, else all of it.
export function extractSummary(text: string): string {
  const cleaned = text.replace(/<analysis>[\s\S]*?(<\/analysis>|$)/gi, "");
  const block = TAG_BLOCK("summary").exec(cleaned) ?? TAG_BLOCK("conversation_summary").exec(cleaned);
  if (block) return block[1]!.trim();
  const open = cleaned.search(/<summary>/i);
  if (open >= 0) return cleaned.slice(open + "<summary>".length).trim();
  return cleaned.trim();
}

export const NO_SUMMARY = "The model did not produce a summary";

export function summaryMessage(summary: string): ModelMessage {
  return { role: "user", content: `<conversation_summary>\n${summary}\n</conversation_summary>` };
}

export function isSummaryMessage(m: ModelMessage): boolean {
  return m.role === "user" && typeof m.content === "string" && m.content.startsWith("<conversation_summary>");
}

export interface ContinuationOptions {
  exchangeKept: boolean;
  filesReattached: boolean;
}

export function continuationNote(options: ContinuationOptions): string {
  const parts = [
    "[SYSTEM] This session is being continued from a conversation that ran out of context.",
    "The summary above is authoritative for everything that happened before it; the raw tool log of that part is gone.",
  ];
  if (options.exchangeKept) parts.push("The most recent exchange is preserved verbatim below, so pick up from there.");
  parts.push(
    options.filesReattached
      ? "The files you had already read are re-attached below: use them instead of reading them again, unless something has written to them since."
      : "File contents were not preserved: if you need a file, read it again rather than reconstructing it from memory.",
  );
  parts.push(
    "Carry on from the \"Current Work\" section without redoing steps that already succeeded, especially state-changing ones such as writing files, installing dependencies or committing.",
  );
  return parts.join(" ").replace(/\s+/g, " ").trim();
}

const OVERFLOW_WORDS = [
  "exceeds the context window",
  "context_length_exceeded",
  "context length exceeded",
  "maximum context length",
  "prompt is too long",
  "input is too long",
  "too many tokens",
  "request too large",
  "reduce the length of the messages",
  "conversationtoolong",
  '"code":-19',
];

export function isContextOverflow(errorText: string): boolean {
  const lower = errorText.toLowerCase();
  return OVERFLOW_WORDS.some((w) => lower.includes(w));
}

// How many tokens too many an overflow message names ("250000 tokens > 200000 maximum",
// "maximum context length is 200000 tokens … resulted in 250000 tokens"); 0 when it names none.
const EXCESS_FORMS: Array<{ pattern: RegExp; read: (m: RegExpExecArray) => [count: number, limit: number] }> = [
  { pattern: /exceed context limit:\s*(\d+)\s*\+\s*(\d+)\s*>\s*(\d+)/i, read: (m) => [+m[1]! + +m[2]!, +m[3]!] },
  { pattern: /(\d+)\s*tokens?\s*>\s*(\d+)/i, read: (m) => [+m[1]!, +m[2]!] },
  { pattern: /maximum context length is\s*(\d+)\s*tokens?[\s\S]*?(\d+)\s*(?:input\s*)?tokens/i, read: (m) => [+m[2]!, +m[1]!] },
];

export function overflowExcess(errorText: string): number {
  const text = errorText.replace(/(\d),(?=\d{3})/g, "$1");
  for (const form of EXCESS_FORMS) {
    const m = form.pattern.exec(text);
    if (!m) continue;
    const [count, limit] = form.read(m);
    return count > limit ? count - limit : 0;
  }
  return 0;
}

export type SkipReason = { reason: "empty" } | { reason: "nothingNew" } | { reason: "tooShort"; tokens: number };

export const MIN_SESSION_TOKENS = 4000;
export const IMAGE_TOKENS = 1600;

// Why a whole-conversation compaction would be pointless, if it would.
export function shouldSkipSessionCompaction(
  messages: readonly ModelMessage[],
  estimate: (m: readonly ModelMessage[]) => number = estimateMessagesTokens,
): SkipReason | undefined {
  const history = messages.filter((m) => m.role !== "system");
  if (history.length === 0) return { reason: "empty" };
  if (history.every(isSummaryMessage)) return { reason: "nothingNew" };
  const images = history.reduce((n, m) => n + (m.images?.length ?? 0), 0);
  const tokens = estimate(history) + images * IMAGE_TOKENS;
  if (tokens < MIN_SESSION_TOKENS) return { reason: "tooShort", tokens };
  return undefined;
}
