// The media tools in whole turns: the loop and the media endpoints are the fake model server's,
// the files land in a real workspace folder through the native commands of a `vekctl` child,
// and the requests the endpoints saw are read back from the server's media log.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import type { FakeModel } from "../../test_support/fake_model";
import { askingApprovals, useToolTurns } from "../../test_support/tool_turns";
import type { TurnCall } from "../../test_support/turn_rig";
import { HAVE_VEKCTL } from "../../test_support/vekctl";
import { APP_TOOL_NAMES, appToolHandlers } from "./app_tools";
import { chooseSize, familyOf } from "./media_sizes";

let fake: FakeModel;
let work: string;
let polls = 0;

interface MediaRequest {
  method: string;
  path: string;
  contentType: string | null;
  authorization: string | null;
  body: any;
}

// The tool's JSON answer; the pipeline adds a line naming the saved file after it.
const resultJson = (content: string) => JSON.parse(content.split("\n")[0]!);

const mediaLog = async (): Promise<MediaRequest[]> => (await fetch(fake.origin + "/__media_log")).json();

const turns = useToolTurns("m", (parts) => {
  ({ fake } = parts);
  work = mkdtempSync(join(tmpdir(), "vek-media-"));
  const handlers = appToolHandlers({
    approvals: askingApprovals(),
    modelKey: async (group) => `key-of-${group}`,
    media: {
      apiBase: () => fake.base,
      fetch: (input, init) => fetch(input, init),
      options: (kind) => (kind === "image" ? [{ model: "flux-pro", group: "art", credits: 30 }] : [{ model: "MiniMax-H3", group: "film", credits: 5 }, { model: "veo3.1", group: "film", credits: 400 }]),
      defaultGroup: () => "default",
      sleep: async () => void polls++,
      now: () => 1_700_000_000_000,
    },
  });
  return { handlers, toolNames: APP_TOOL_NAMES, workspace: { id: "w1", name: "Work", root: work, roots: [work] } };
});
afterAll(() => {
  if (work) rmSync(work, { recursive: true, force: true });
});
beforeEach(async () => {
  if (!HAVE_VEKCTL) return;
  await fetch(fake.origin + "/__media_log", { method: "DELETE" });
  polls = 0;
});

const turn = (calls: TurnCall[]) => turns.turn(calls);

describe("image sizes", () => {
  it.each([
    ["gpt-image-2", "21:9", "standard", "1904x816", true],
    ["gpt-image-2", "16:9", "high", "2048x1152", true],
    ["gpt-image-2", "1:1", "standard", "1024x1024", true],
    ["flux-pro", "21:9", "standard", "1792x1024", false],
    ["gpt-image-1", "3:2", "max", "1536x1024", true],
  ] as const)("%s at %s, %s quality: %s", (model, ratio, quality, size, exact) => {
    const [w, h] = ratio.split(":").map(Number) as [number, number];
    const choice = chooseSize(familyOf(model), { w, h }, quality);
    expect(`${choice.width}x${choice.height}`).toBe(size);
    expect(choice.exact).toBe(exact);
  });
});

describe.skipIf(!HAVE_VEKCTL)("generate_image in a turn", () => {
  it("draws 21:9 on gpt-image-2 at a free size of that exact ratio and saves it under images/", async () => {
    const t = await turn([{ name: "generate_image", args: { prompt: "a long valley at dawn", model: "GPT-Image-2", aspect_ratio: "21:9", filename: "valley: dawn?" } }]);
    expect(t.records[0]).toMatchObject({ status: "done" });
    const [request] = (await mediaLog()).filter((r) => r.path === "/v1/images/generations");
    expect(request!.body).toEqual({ model: "gpt-image-2", prompt: "a long valley at dawn", size: "1904x816", quality: "medium", response_format: "url" });
    expect(request!.authorization).toBe("Bearer key-of-default");
    const result = resultJson(t.result(0));
    expect(result).toMatchObject({ saved: true, path: "images/valley- dawn-.png", model: "gpt-image-2", size: "1904x816", notes: [] });
    expect(readFileSync(join(work, "images", "valley- dawn-.png")).subarray(1, 4).toString()).toBe("PNG");
  });

  it("draws 21:9 on a base model at the closest fixed size and says so, billed at the setting's price", async () => {
    const t = await turn([{ name: "generate_image", args: { prompt: "a banner", aspect_ratio: "21:9" } }]);
    const result = resultJson(t.result(0));
    expect(result).toMatchObject({ saved: true, model: "flux-pro", size: "1792x1024", path: "images/image-1700000000000.png" });
    expect(result.notes).toEqual(["No size of flux-pro has that ratio exactly; the closest, 1792x1024, was used."]);
    const [request] = await mediaLog();
    expect(request!.body).toMatchObject({ model: "flux-pro", size: "1792x1024", quality: "1k", response_format: "url" });
    expect(request!.authorization).toBe("Bearer key-of-art");
  });

  it("refuses an unknown model before anything is asked, and reports a moderation block with advice", async () => {
    const t = await turn([
      { name: "generate_image", args: { prompt: "x", model: "dall-e-9" } },
      { name: "generate_image", args: { prompt: "[refuse] something", model: "gpt-image-1" } },
      { name: "generate_image", args: { prompt: "  " } },
    ]);
    expect(t.result(0)).toBe('image model "dall-e-9" is not available to this account; nothing was generated or charged. Available: flux-pro (30 credits). Pick one of these, or omit model to use the default.');
    expect(t.records.map((r) => r.error)).toEqual(["unknown_model", "NO_IMAGE", "empty_prompt"]);
    expect(t.result(1)).toContain("gpt-image-1 produced no image (NO_IMAGE): This is almost always a moderation block");
    expect((await mediaLog()).length).toBe(1);
  });
});

describe.skipIf(!HAVE_VEKCTL)("generate_video in a turn", () => {
  it("submits a veo3.1 clip as multipart, polls it to completion and saves the download", async () => {
    const t = await turn([{ name: "generate_video", args: { prompt: "waves on rocks", model: "veo-3.1", aspect_ratio: "9 x 16", duration: 5, filename: "waves" } }]);
    expect(t.records[0]).toMatchObject({ status: "done" });
    const result = resultJson(t.result(0));
    expect(result).toMatchObject({ saved: true, path: "videos/waves.mp4", model: "veo3.1", seconds: 8, aspect_ratio: "9:16", billing: "charged per clip" });
    expect(result.notes).toEqual(["veo3.1 makes 8-second clips; the duration was ignored."]);
    const log = await mediaLog();
    expect(log[0]).toMatchObject({ method: "POST", path: "/v1/videos" });
    expect(log[0]!.contentType).toMatch(/^multipart\/form-data/);
    expect(log[0]!.body).toContain("waves on rocks");
    expect(log.map((r) => r.path).filter((p) => p.endsWith("/content"))).toHaveLength(1);
    expect(existsSync(join(work, "videos", "waves.mp4"))).toBe(true);
  });

  it("sends MiniMax-H3 through the hailuo protocol with its reference media and bills per second", async () => {
    const t = await turn([{ name: "generate_video", args: { prompt: "a dancer", model: "minimax h3", duration: 10, aspect_ratio: "21:9", reference_videos: ["https://example.test/move.mp4"] } }]);
    expect(t.records[0]).toMatchObject({ status: "done" });
    const [submit] = await mediaLog();
    expect(submit).toMatchObject({ path: "/hailuo/v2/video_generation" });
    expect(submit!.body).toEqual({
      model: "MiniMax-H3", resolution: "768P", duration: 10, ratio: "21:9",
      content: [{ type: "text", text: "a dancer" }, { type: "video_url", video_url: { url: "https://example.test/move.mp4" }, role: "reference_video" }],
    });
    expect(resultJson(t.result(0))).toMatchObject({ seconds: 10, billing: "charged per second: 10 seconds including reference media" });
  });

  it.each([
    ["seven reference images on MiniMax-H3", { model: "MiniMax-H3", reference_images: Array.from({ length: 7 }, (_, i) => `ref${i}.png`) }, "too_many_inputs"],
    ["a first frame on veo3.1", { model: "veo3.1", first_frame: "start.png" }, "unsupported_input"],
    ["a local reference video", { model: "MiniMax-H3", reference_videos: ["clip.mp4"] }, "local_media"],
    ["a duration out of range", { model: "MiniMax-H3", duration: 30 }, "bad_duration"],
    ["a ratio the model lacks", { model: "veo3.1", aspect_ratio: "4:3" }, "bad_aspect_ratio"],
    ["a model outside the video list", { model: "sora-9" }, "unknown_model"],
  ])("refuses %s before anything is uploaded or submitted", async (_label, args, error) => {
    const t = await turn([{ name: "generate_video", args: { prompt: "p", ...args } }]);
    expect(t.records[0]).toMatchObject({ status: "failed", error });
    expect(await mediaLog()).toEqual([]);
  });

  it("reports a failed task, and after 30 failed status checks gives the task id and says not to resubmit", async () => {
    const t = await turn([
      { name: "generate_video", args: { prompt: "[fail] a storm", model: "veo3.1" } },
      { name: "generate_video", args: { prompt: "[poll-error] a calm sea", model: "veo3.1" } },
    ]);
    expect(t.records[0]).toMatchObject({ status: "failed", error: "generation_failed" });
    expect(t.result(0)).toBe("veo3.1 failed to generate the video: the scene was refused. This model is billed at submission, so the attempt may have been charged.");
    expect(t.records[1]).toMatchObject({ status: "failed", error: "poll_failed" });
    expect(t.result(1)).toMatch(/^video task video_\d+ was submitted and is billed, but status checks kept failing \(30 in a row, last: HTTP 500\)\. .*tell the user the task id instead of resubmitting/);
    const checks = (await mediaLog()).filter((r) => r.method === "GET" && r.path.startsWith("/v1/videos/"));
    expect(checks.length).toBe(31);
  });
});
