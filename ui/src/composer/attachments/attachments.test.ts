import { readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { HAVE_VEKCTL, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { BASE64_SLICE_BYTES, encodeBase64 } from "./base64";
import { ATTACHMENT_LIMIT_BYTES } from "./limits";
import type { NativeCall } from "./protocols";
import { scaledSize } from "./reencode";
import { extensionFor, sanitiseStem, stemOf, storedFilename } from "./stored_name";
import { prepareBytes, uploadSource, type ByteFile, type UploadDeps } from "./upload_source";
import { AttachmentUploads } from "./uploads";

beforeAll(async () => {
  await initI18n();
});

function fileOf(name: string, bytes: Uint8Array, type = ""): ByteFile & { reads: number } {
  const f = {
    name,
    type,
    size: bytes.length,
    reads: 0,
    arrayBuffer: async () => {
      f.reads++;
      return bytes.slice().buffer;
    },
  };
  return f;
}

function randomBytes(n: number, seed = 1): Uint8Array {
  const out = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

const PNG_HEAD = [137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13];

describe("stored names", () => {
  it.each([
    ["my report.final.pdf", "application/pdf", false, "my-report-final", "pdf"],
    [".bashrc", "", false, "bashrc", "bin"],
    ["a:b*c?.TXT", "text/plain", false, "a-b-c", "txt"],
    ["photo.HEIC", "image/heic", true, "photo", "jpg"],
    ["noext", "image/png", false, "noext", "png"],
    ["weird.ext-with-dash", "application/pdf", false, "weird", "pdf"],
    ["--  --.txt", "text/plain", false, "", "txt"],
  ])("%s", (name, mime, reencoded, stem, ext) => {
    expect(sanitiseStem(stemOf(name))).toBe(stem);
    expect(extensionFor(name, mime, reencoded)).toBe(ext);
  });

  it("cuts the stem to 40 code points and writes the local time", () => {
    const name = storedFilename({
      name: `${"报".repeat(45)}.md`,
      mime: "text/markdown",
      reencoded: false,
      now: new Date(2026, 11, 16, 9, 5, 7),
      random: () => 0.5,
    });
    expect(name).toBe(`att-20261216090507-${"报".repeat(40)}-iiii.md`);
    expect(storedFilename({ name: ".md", mime: "", reencoded: false, now: new Date(2026, 0, 2, 3, 4, 5), random: () => 0 })).toBe(
      "att-20260102030405-md-0000.bin",
    );
  });
});

describe("base64", () => {
  it("gives one valid text across slice boundaries", () => {
    for (const n of [0, 1, 2, 3, BASE64_SLICE_BYTES - 1, BASE64_SLICE_BYTES, BASE64_SLICE_BYTES + 1, 32768 * 3 + 2]) {
      const bytes = randomBytes(n, n + 7);
      expect(encodeBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    }
    expect(BASE64_SLICE_BYTES % 3).toBe(0);
  });
});

describe("re-encoding", () => {
  const big = (head: number[]) => {
    const bytes = randomBytes(600 * 1024, 3);
    bytes.set(head);
    return bytes;
  };

  it("keeps a PNG whose JPEG came out larger, and takes a smaller one", async () => {
    const png = big(PNG_HEAD);
    const larger = await prepareBytes(fileOf("shot.png", png), async () => new Blob([new Uint8Array(png.length + 1)]));
    expect(larger).toMatchObject({ mime: "image/png", reencoded: false });
    expect(larger.bytes).toEqual(png);
    const smaller = await prepareBytes(fileOf("shot.png", png), async () => new Blob([new Uint8Array(1000)]));
    expect(smaller).toMatchObject({ mime: "image/jpeg", reencoded: true });
    expect(smaller.bytes).toHaveLength(1000);
  });

  it("always replaces HEIC, and uploads it unchanged when this engine cannot decode it", async () => {
    const heic = randomBytes(2000, 5);
    const encoded = await prepareBytes(fileOf("IMG_1.HEIC", heic, "image/heic"), async () => new Blob([new Uint8Array(5000)]));
    expect(encoded).toMatchObject({ mime: "image/jpeg", reencoded: true });
    const undecodable = await prepareBytes(fileOf("IMG_1.HEIC", heic, "image/heic"), async () => {
      throw new Error("The source image cannot be decoded");
    });
    expect(undecodable).toMatchObject({ mime: "image/heic", reencoded: false });
    expect(undecodable.bytes).toEqual(heic);
  });

  it("leaves small pictures and other files alone", async () => {
    let called = false;
    const encoder = async () => {
      called = true;
      return new Blob();
    };
    await prepareBytes(fileOf("a.png", new Uint8Array([...PNG_HEAD, 1, 2])), encoder);
    await prepareBytes(fileOf("a.pdf", randomBytes(700 * 1024)), encoder);
    expect(called).toBe(false);
  });

  it.each([
    [4000, 3000, 2048, 1536],
    [1000, 800, 1000, 800],
    [10000, 3, 2048, 1],
    [3, 4099, 1, 2048],
  ])("%i×%i scales to %i×%i", (w, h, sw, sh) => {
    expect(scaledSize(w, h)).toEqual({ width: sw, height: sh });
  });
});

describe.skipIf(!HAVE_VEKCTL)("uploads through the real attachment commands", () => {
  let native: Vekctl;
  let call: NativeCall;
  beforeAll(() => {
    native = startVekctl();
    call = (command, args) => native.invoke(command, args);
  });
  afterAll(async () => {
    await native.stop();
  });

  const deps = (over: Partial<UploadDeps> = {}): UploadDeps => ({
    call,
    supported: true,
    pathsAvailable: true,
    encoder: async () => {
      throw new Error("no canvas here");
    },
    ...over,
  });

  it.each([
    ["streamed", true],
    ["chunked", false],
  ])("stores the exact bytes with the %s protocol", async (_name, canDigest) => {
    const bytes = randomBytes(700 * 1024 + 5, canDigest ? 11 : 12);
    const progress: number[] = [];
    const stored = await uploadSource({ kind: "bytes", file: fileOf("data set.bin", bytes) }, deps({ canDigest }), (phase, done) => {
      if (phase === "uploading") progress.push(done);
    });
    expect(stored.path).toMatch(/\/\.vek-agent\/attachments\/att-\d{14}-data-set-[0-9a-z]{4}\.bin$/);
    expect(new Uint8Array(readFileSync(stored.path))).toEqual(bytes);
    expect(progress[progress.length - 1]).toBe(bytes.length);
  });

  it("sends again what a commit names as missing, and finishes in the third round", async () => {
    const bytes = randomBytes(900 * 1024, 21);
    let round = 1;
    const lossy: NativeCall = async <T>(command: string, args: Record<string, unknown>) => {
      if (command === "attachment_put" && round <= 2 && (args.offset as number) === 256 * 1024) return null as T;
      const answer = await native.invoke<T>(command, args);
      if (command === "attachment_commit") round++;
      return answer;
    };
    const stored = await uploadSource({ kind: "bytes", file: fileOf("big.bin", bytes) }, deps({ call: lossy, canDigest: true }), () => {});
    expect(stored.result?.rounds).toBe(3);
    expect(new Uint8Array(readFileSync(stored.path))).toEqual(bytes);
  });

  it("refuses a 40 MB file before reading a byte", async () => {
    const file = { ...fileOf("movie.mov", new Uint8Array(0)), size: 40 * 1048576 };
    await expect(uploadSource({ kind: "bytes", file }, deps(), () => {})).rejects.toThrow(
      "The attachment is 40 MB, over the 32 MB limit. Drag the file in instead (dragging passes the path without copying bytes)",
    );
    expect(file.reads).toBe(0);
    expect(file.size).toBeGreaterThan(ATTACHMENT_LIMIT_BYTES);
  });

  it("takes ten of twelve pasted files, warns once, and hands on every stored path", async () => {
    const stored: string[] = [];
    const warnings: string[] = [];
    const failures: string[] = [];
    const uploads = new AttachmentUploads(deps(), {
      onStored: (p) => stored.push(p),
      warn: (w) => warnings.push(w),
      fail: (f) => failures.push(f),
    });
    const sources = Array.from({ length: 12 }, (_, i) => ({ kind: "bytes" as const, file: fileOf(`note ${i}.txt`, randomBytes(100 + i, i)) }));
    await uploads.add(sources);
    expect(warnings).toEqual(["At most 10 files at a time; the rest were ignored"]);
    expect(failures).toEqual([]);
    expect(stored).toHaveLength(10);
    expect(stored[9]).toContain("-note-9-");
    expect(uploads.rows.get().rows).toEqual([]);
    uploads.dispose();
  });

  it("uses a local path unchanged and reports a failure as a toast", async () => {
    const stored: string[] = [];
    const failures: string[] = [];
    const uploads = new AttachmentUploads(deps({ supported: false }), {
      onStored: (p) => stored.push(p),
      warn: () => {},
      fail: (f) => failures.push(f),
    });
    await uploads.add([
      { kind: "path", path: "/home/u/big video.mov" },
      { kind: "bytes", file: fileOf("a.txt", randomBytes(10)) },
    ]);
    expect(stored).toEqual(["/home/u/big video.mov"]);
    expect(failures).toEqual(["Attachment failed: Attachments aren't supported here. Use the desktop or mobile app."]);
  });
});
