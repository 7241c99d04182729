// Composer drafts saved to "ui.json" through the real store plugin, restored per conversation
// and by a second runner on the same HOME, with their limits and the write rules.
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import { createNativeAdapter } from "../../platform/adapter";
import { DocumentStorage, UI_DOCUMENT } from "../../platform/ui_storage";
import { findDataFile, HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { COMPOSER_DRAFTS_KEY, ComposerDrafts, MAX_DRAFT_CHARS, MAX_DRAFTS, parseComposerDrafts } from "./drafts";

describe.skipIf(!HAVE_VEKCTL)("composer drafts in ui.json", () => {
  const runners: Vekctl[] = [];
  const homes = new Set<string>();
  const open = async (home?: string) => {
    const r = startVekctl(home);
    runners.push(r);
    homes.add(r.home);
    const doc = await createNativeAdapter(r.invoke).kv.load(UI_DOCUMENT, { autoSave: false });
    const initial: Record<string, string> = {};
    for (const [k, v] of await doc.entries()) if (typeof v === "string") initial[k] = v;
    const storage = new DocumentStorage(doc, initial);
    let clock = 1000;
    return { r, storage, drafts: new ComposerDrafts(storage, () => ++clock) };
  };
  const onDisk = (home: string) => {
    const path = findDataFile(home, UI_DOCUMENT);
    const doc = path ? (JSON.parse(readFileSync(path, "utf8")) as Record<string, string>) : {};
    return parseComposerDrafts(doc[COMPOSER_DRAFTS_KEY] ?? null);
  };
  const persist = async (s: Awaited<ReturnType<typeof open>>) => {
    s.drafts.flush();
    await s.storage.flush();
  };

  afterEach(async () => {
    for (const r of runners.splice(0)) await r.stop();
    for (const h of homes) removeHome(h);
    homes.clear();
  });

  it("restores each conversation's draft, also after a restart on the same HOME", async () => {
    const first = await open();
    first.drafts.save("c1", "half a question <b>not html</b>");
    first.drafts.save("c2", "", { id: "pdf", kind: "playbook" });
    first.drafts.save("c3", "gone soon");
    first.drafts.clear("c3");
    first.drafts.setNewChatId("draft-9");
    await persist(first);
    await first.r.stop();

    const second = await open(first.r.home);
    expect(second.drafts.get("c1")?.text).toBe("half a question <b>not html</b>");
    expect(second.drafts.get("c2")).toMatchObject({ text: "", skill: { id: "pdf", kind: "playbook" } });
    expect(second.drafts.get("c3")).toBeNull();
    expect(second.drafts.newChatId()).toBe("draft-9");
  });

  it("keeps the 200 most recent drafts and cuts long text", async () => {
    const s = await open();
    for (let i = 0; i < MAX_DRAFTS + 5; i++) s.drafts.save(`c${i}`, `text ${i}`);
    s.drafts.save("long", "x".repeat(MAX_DRAFT_CHARS + 50));
    await persist(s);
    const stored = onDisk(s.r.home);
    expect(Object.keys(stored.drafts)).toHaveLength(MAX_DRAFTS);
    expect(stored.drafts.c0).toBeUndefined();
    expect(stored.drafts.c5).toBeUndefined();
    expect(stored.drafts.c6?.text).toBe("text 6");
    expect(stored.drafts.long.text).toHaveLength(MAX_DRAFT_CHARS);
  });
});

describe("composer draft write rules", () => {
  // Interface storage held in memory, counting the writes that would reach the document.
  const memoryStorage = () => {
    const values = new Map<string, string>();
    const s = {
      writes: 0,
      getItem: (k: string) => values.get(k) ?? null,
      setItem: (k: string, v: string) => {
        s.writes++;
        values.set(k, v);
      },
      removeItem: (k: string) => void values.delete(k),
      clear: () => values.clear(),
      keys: () => [...values.keys()],
    };
    return s;
  };

  type Step = [id: string, text: string, skill?: { id: string; kind: string }];
  it.each([
    ["an unchanged draft", [["a", "x"], ["a", "x"]], 1],
    ["a changed skill", [["a", "x"], ["a", "x", { id: "s", kind: "tool" }]], 2],
    ["emptying a missing draft", [["a", ""]], 0],
    ["emptying a draft", [["a", "x"], ["a", ""]], 2],
  ] as Array<[string, Step[], number]>)("%s notifies %i times", (_case, steps, changes) => {
    const drafts = new ComposerDrafts(memoryStorage());
    let heard = 0;
    drafts.subscribe(() => heard++);
    for (const [id, text, skill] of steps) drafts.save(id, text, skill);
    expect(heard).toBe(changes);
  });

  it("writes once per debounce window", async () => {
    const storage = memoryStorage();
    const drafts = new ComposerDrafts(storage);
    for (let i = 0; i < 20; i++) drafts.save("a", `typing ${i}`);
    expect(storage.writes).toBe(0);
    await new Promise((r) => setTimeout(r, 650));
    expect(storage.writes).toBe(1);
    expect(new ComposerDrafts(storage).get("a")?.text).toBe("typing 19");
  });

  it.each([
    ["not JSON", "{bad"],
    ["not an object", "3"],
    ["drafts of the wrong shape", JSON.stringify({ drafts: { a: 1, b: { text: 2 }, c: { text: "" } } })],
  ])("reads %s as empty", (_case, raw) => {
    expect(parseComposerDrafts(raw).drafts).toEqual({});
  });
});
