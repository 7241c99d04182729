import { describe, expect, it } from "vitest";
import { joinProxyPassword, splitProxyPassword } from "./proxy_secret";

describe("proxy URL passwords", () => {
  it.each([
    ["http://alice:s3cret@proxy.local:8080", "http://alice@proxy.local:8080", "s3cret"],
    ["socks5h://:only-pass@10.0.0.2:1080", "socks5h://@10.0.0.2:1080", "only-pass"],
    ["http://bob:p%40ss@proxy.local:3128/path?q=1", "http://bob@proxy.local:3128/path?q=1", "p%40ss"],
    ["http://carol@proxy.local:3128", "http://carol@proxy.local:3128", undefined],
    ["http://proxy.local:3128", "http://proxy.local:3128", undefined],
    ["https://dave:@proxy.local", "https://dave@proxy.local", undefined],
    ["http://proxy.local/a@b:c", "http://proxy.local/a@b:c", undefined],
  ])("%s", (url, stripped, password) => {
    const split = splitProxyPassword(url);
    expect(split).toEqual(password ? { url: stripped, password } : { url: stripped });
    if (password) expect(joinProxyPassword(split.url, split.password)).toBe(url);
  });

  it("a password joins a URL without a user name", () => {
    expect(joinProxyPassword("http://proxy.local:3128", "pw")).toBe("http://:pw@proxy.local:3128");
    expect(joinProxyPassword("http://proxy.local:3128", undefined)).toBe("http://proxy.local:3128");
  });
});
