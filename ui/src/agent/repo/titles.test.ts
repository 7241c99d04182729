// Titles of drafts and first messages.
import { describe, expect, it } from "vitest";
import { conversationTitle, deriveTitle } from "./titles";

describe("conversation titles", () => {
  it.each([
    ["  a\n\tb   c ", "a b c"],
    ["", "Local conversation"],
    ["x".repeat(50), "x".repeat(40)],
  ])("%j → %j", (text, title) => expect(conversationTitle(text)).toBe(title));

  it.each([
    ['Use the "Review" skill (skill id: rev-1) to: check the diff', "check the diff"],
    ['Use the "Review" skill (skill id: rev-1) to:   ', "Review"],
    ['Use the MCP server "github" to: list issues', "list issues"],
    ['Use the MCP server "github" to:', "github"],
    ["look at @/home/me/proj/src/main.ts please", "look at main.ts please"],
    ["open @/home/me/proj/src/", "open src/"],
    ["see @/p/src/a.ts:10-20 and @/p/b.ts:7", "see a.ts:10-20 and b.ts:7"],
    ["@/h/.vek/att-20261216120000-report-ab12.pdf", "report.pdf"],
    ["@/h/att-20261216120000-photo-x1.png @/h/paste-20261216120000-notes", "photo.png notes"],
    ["@/h/att-odd.png @/h/att-odd.bin", "Image Attachment"],
    ["summarise @/h/paste-20261216120000-notes", "summarise"],
    // Paths with blanks come in double quotes; line ranges as the composer writes them.
    ['@"/home/me/proj/quarterly report.csv"', "quarterly report.csv"],
    ['read @"/p/my notes/a b.md":L3-L9 now', "read a b.md:3-9 now"],
    ["see @/p/src/a.ts:L10", "see a.ts:10"],
    ['@"/h/att-20261216120000-my-report-final-ab12.pdf"', "my-report-final.pdf"],
  ])("%j → %j", (text, title) => expect(deriveTitle(text)).toBe(title));
});
