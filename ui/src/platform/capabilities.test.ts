import { describe, expect, it } from "vitest";
import { formFactorOf, mobilePlatformFromAgent } from "./capabilities";

describe("form factor", () => {
  it.each([
    ["desktop", 390, 844, "desktop"],
    ["mobile", 390, 844, "phone"],
    ["mobile", 844, 390, "phone"],
    ["mobile", 820, 1180, "tablet"],
    // A soft keyboard shrinks the height, but the tallest height seen at this width counts.
    ["mobile", 700, 900, "tablet"],
  ])("%s %ix%i -> %s", (family, w, h, expected) => {
    expect(formFactorOf(family, w, h)).toBe(expected);
  });

  it.each([
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8)", 5, "android"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", 5, "ios"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", 5, "ios"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", 0, null],
    ["Mozilla/5.0 (X11; Linux x86_64)", 0, null],
  ])("%s with %i touch points -> %s", (agent, touch, expected) => {
    expect(mobilePlatformFromAgent(agent, touch)).toBe(expected);
  });
});
