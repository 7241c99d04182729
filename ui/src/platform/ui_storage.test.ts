import { describe, expect, it, vi } from "vitest";
import type { KvDocumentHandle } from "./types";
import { DocumentStorage, FLUSH_DELAY_MS } from "./ui_storage";

// An in-memory document that counts saves and can be told to fail.
function memoryDocument() {
  const data = new Map<string, unknown>();
  const doc = {
    saves: 0,
    saved: new Map<string, unknown>(),
    fail: false,
    set: async (k: string, v: unknown) => void data.set(k, v),
    delete: async (k: string) => data.delete(k),
    save: async () => {
      if (doc.fail) throw new Error("disk full");
      doc.saves++;
      doc.saved = new Map(data);
    },
  };
  return doc;
}

describe("interface storage on ui.json", () => {
  it("debounces writes into one save and skips unchanged values", async () => {
    vi.useFakeTimers();
    const doc = memoryDocument();
    const s = new DocumentStorage(doc as unknown as KvDocumentHandle, { "vek-agent.lang": "zh-CN" });
    s.setItem("vek-agent.lang", "zh-CN");
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS * 2);
    expect(doc.saves).toBe(0);
    for (let i = 0; i < 100; i++) s.setItem("k", String(i));
    s.removeItem("vek-agent.lang");
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(doc.saves).toBe(1);
    expect(doc.saved.get("k")).toBe("99");
    expect(doc.saved.has("vek-agent.lang")).toBe(false);
    vi.useRealTimers();
  });

  it("keeps keys pending after a failed write", async () => {
    const doc = memoryDocument();
    const s = new DocumentStorage(doc as unknown as KvDocumentHandle, {});
    doc.fail = true;
    s.setItem("a", "1");
    await s.flush();
    expect(doc.saves).toBe(0);
    doc.fail = false;
    await s.flush();
    expect(doc.saved.get("a")).toBe("1");
  });
});
