// Image bytes against real files: a 37 x 21 PNG and a 300 x 17 baseline JPEG written by
// fixtures/make_images.py (the JPEG has an APP1 segment and its Huffman table before the frame).
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  base64ToBytes, BASE64_SLICE_BYTES, bytesToBase64, downloadImage, extensionForMime, IMAGE_DOWNLOAD_DESKTOP_ONLY, imageDimensions,
  sniffImageMime,
} from "./image_bytes";

const fixture = (name: string) => new Uint8Array(readFileSync(new URL(`./fixtures/${name}`, import.meta.url)));
const png = fixture("tiny.png");
const jpeg = fixture("tiny.jpg");
const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));

describe("base64", () => {
  it("round-trips bytes longer than one slice", () => {
    const bytes = Uint8Array.from({ length: BASE64_SLICE_BYTES * 2 + 5 }, (_, i) => (i * 31) % 256);
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString("base64"));
    expect(base64ToBytes(text)).toEqual(bytes);
  });

  it.each([
    ["plain", "aGVsbG8="],
    ["data URL prefix", "data:image/png;base64,aGVsbG8="],
    ["white space and line breaks", " aGVs\nbG8=\r\n"],
  ])("decodes with %s", (_name, text) => {
    expect(Array.from(base64ToBytes(text))).toEqual(ascii("hello"));
  });
});

describe("image type", () => {
  const padded = (head: number[]) => Uint8Array.from([...head, ...new Array(12).fill(0)].slice(0, Math.max(12, head.length)));
  it.each([
    ["PNG file", png, "image/png", "png"],
    ["JPEG file", jpeg, "image/jpeg", "jpg"],
    ["GIF", padded(ascii("GIF89a")), "image/gif", "gif"],
    ["WebP", Uint8Array.from([...ascii("RIFF"), 0, 0, 0, 0, ...ascii("WEBPVP8 ")]), "image/webp", "webp"],
    ["RIFF that is not WebP", Uint8Array.from([...ascii("RIFF"), 0, 0, 0, 0, ...ascii("WAVEfmt ")]), null, null],
    ["PNG signature but 11 bytes", png.subarray(0, 11), null, null],
    ["text", Uint8Array.from(ascii("hello world!")), null, null],
  ])("%s", (_name, bytes, mime, ext) => {
    expect(sniffImageMime(bytes)).toBe(mime);
    expect(mime === null ? null : extensionForMime(mime)).toBe(ext);
  });
});

describe("dimensions", () => {
  it.each([
    ["PNG", png, { width: 37, height: 21 }],
    ["JPEG after APP1 and DHT segments", jpeg, { width: 300, height: 17 }],
    ["JPEG cut before its frame header", jpeg.subarray(0, 60), null],
    ["PNG cut before its size", png.subarray(0, 20), null],
    ["GIF", Uint8Array.from([...ascii("GIF89a"), 1, 0, 1, 0, 0, 0]), null],
  ])("%s", (_name, bytes, size) => {
    expect(imageDimensions(bytes)).toEqual(size);
  });
});

describe("download", () => {
  it("answers the bytes and their type", async () => {
    const got = await downloadImage("https://x.test/a", async () => png.buffer.slice(0) as ArrayBuffer);
    expect(got.mime).toBe("image/png");
    expect(got.bytes).toEqual(png);
  });

  it("refuses data that is not an image, naming its size", async () => {
    await expect(downloadImage("https://x.test/a", async () => Uint8Array.from(ascii("<html>nope</html>")))).rejects.toThrow(
      "Downloaded data is not a recognizable image format (17 bytes)",
    );
  });

  it("is desktop only", async () => {
    await expect(downloadImage("https://x.test/a")).rejects.toThrow(IMAGE_DOWNLOAD_DESKTOP_ONLY);
  });
});
