// Tag tones: a new tag's tone is stable for its name and never the neutral one; stored colours
// outside the palette read as neutral.
import { describe, expect, it } from "vitest";
import { defaultTagTone, TAG_TONES, toneOf } from "./tags";

describe("tag tones", () => {
  it("picks one of the first seven tones by a 31-multiplier hash of the name", () => {
    // "ab": 97 * 31 + 98 = 3105, 3105 % 7 = 4.
    expect(defaultTagTone("ab")).toBe(TAG_TONES[4]);
    expect(defaultTagTone("")).toBe(TAG_TONES[0]);
    const names = ["work", "Personal", "客户", "a".repeat(500), "release-2026", "🙂"];
    for (const name of names) {
      expect(defaultTagTone(name)).toBe(defaultTagTone(name));
      expect(TAG_TONES.slice(0, 7)).toContain(defaultTagTone(name));
    }
  });

  it("reads unknown stored colours as neutral", () => {
    expect(toneOf({ name: "x", color: "ok" })).toBe("ok");
    expect(toneOf({ name: "x", color: "#ff0000" })).toBe("neutral");
    expect(toneOf({ name: "x" })).toBe("neutral");
  });
});
