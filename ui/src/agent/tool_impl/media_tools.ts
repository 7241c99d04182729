// `generate_image` and `generate_video`: media through the backend's OpenAI-style endpoints with
// the model key of the model's group, saved in the workspace under images/ and videos/. Inputs
// are checked before anything is submitted, so a refusal is never charged.
import { failure, type ToolHandler, type ToolResult, type ToolRunContext } from "../pipeline";
import { chooseSize, familyOf, KNOWN_IMAGE_MODEL_NAMES, parseRatio, type Quality } from "./media_sizes";
import { errorText, text } from "./context";

export interface MediaOption {
  model: string;
  group: string;
  // Credits per image, per clip, or per second for per-second video models.
  credits: number;
}

export interface MediaToolDeps {
  // The OpenAI-style base of the backend ("…/v1").
  apiBase: () => string;
  modelKey: (groupCode: string) => Promise<string>;
  fetch: (input: string, init?: RequestInit) => Promise<Response>;
  // The models the run's media-model setting offers, its default first.
  options: (kind: "image" | "video") => MediaOption[];
  defaultGroup: () => string;
  // A workspace image uploaded through the backend; its public URL.
  uploadImage?: (bytes: Uint8Array, name: string) => Promise<string | null>;
  readBytes: (path: string) => Promise<Uint8Array>;
  writeBytes: (path: string, bytes: Uint8Array) => Promise<void>;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
  now?: () => number;
}

const IMAGE_LIMIT_MS = 600_000;
const VIDEO_LIMIT_MS = 1_500_000;
const POLL_MS = 10_000;
const POLL_ERRORS = 30;
const POLL_ERRORS_4XX = 3;
const MAX_REFERENCES = 4;
const NAME_CHARS = 80;
const SNIPPET = 300;
const DEFAULT_IMAGE_MODEL = "gpt-image-2";
const DEFAULT_VIDEO_MODEL = "veo3.1";
const QUALITIES: readonly Quality[] = ["standard", "high", "max"];
const REFUSALS = new Set(["NO_IMAGE", "MALFORMED_FUNCTION_CALL", "PROHIBITED_CONTENT", "RECITATION", "SAFETY", "OTHER", "IMAGE_OTHER", "IMAGE_SAFETY", "IMAGE_PROHIBITED_CONTENT", "BLOCKED", "BLOCKLIST", "SPII", "UNEXPECTED_TOOL_CALL"]);

// ---- shared ----

function now(deps: MediaToolDeps): number {
  return deps.now ? deps.now() : Date.now();
}

function sleep(deps: MediaToolDeps, ms: number, signal?: AbortSignal): Promise<void> {
  if (deps.sleep) return deps.sleep(ms, signal);
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener("abort", () => {
      clearTimeout(timer);
      resolve();
    }, { once: true });
  });
}

// Characters no file name may hold become hyphens; blanks collapse; at most 80 characters.
export function sanitiseName(raw: string): string {
  const cleaned = raw.replace(/[\\/:*?"<>|]/g, "-").replace(/\s+/g, " ").trim();
  return [...cleaned].slice(0, NAME_CHARS).join("").trim();
}

interface Picked {
  model: string;
  group: string;
  credits: number;
}

function pickModel(deps: MediaToolDeps, kind: "image" | "video", requested: string, known: readonly string[], fold: (s: string) => string): Picked | ToolResult {
  const options = deps.options(kind);
  if (!requested) {
    const first = options[0];
    return first ?? { model: kind === "image" ? DEFAULT_IMAGE_MODEL : DEFAULT_VIDEO_MODEL, group: deps.defaultGroup(), credits: 0 };
  }
  const want = fold(requested);
  const offered = options.find((o) => fold(o.model) === want);
  if (offered) return offered;
  const knownName = known.find((k) => fold(k) === want);
  if (knownName) return { model: knownName, group: deps.defaultGroup(), credits: 0 };
  const available = options.map((o) => `${o.model} (${o.credits} credits${kind === "video" && perSecond(o.model) ? " per second" : ""})`);
  const list = available.length > 0 ? available.join(", ") : known.join(", ");
  return failure(
    `${kind} model "${requested}" is not available to this account; nothing was generated or charged. Available: ${list}. Pick one of these, or omit model to use the default.`,
    "unknown_model",
  );
}

const isResult = (x: Picked | ToolResult): x is ToolResult => "ok" in x;

function workspaceRoot(ctx: ToolRunContext): string | null {
  return ctx.workspace?.root ?? null;
}

const NO_WORKSPACE = failure("Media are saved in the workspace, and this conversation has none. Ask the user to pick a workspace first.", "no_workspace");

async function authHeaders(deps: MediaToolDeps, group: string): Promise<Record<string, string>> {
  return { Authorization: `Bearer ${await deps.modelKey(group)}` };
}

// A signal that fires on the caller's cancel or at the time limit.
function limited(ms: number, signal?: AbortSignal): { signal: AbortSignal; timedOut: () => boolean; done: () => void } {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, ms);
  const onAbort = () => controller.abort();
  signal?.addEventListener("abort", onAbort, { once: true });
  if (signal?.aborted) controller.abort();
  return { signal: controller.signal, timedOut: () => timedOut, done: () => { clearTimeout(timer); signal?.removeEventListener("abort", onAbort); } };
}

function imageExtension(bytes: Uint8Array): string | null {
  const b = bytes;
  if (b.length > 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return "png";
  if (b.length > 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return "jpg";
  if (b.length > 12 && String.fromCharCode(...b.slice(0, 4)) === "RIFF" && String.fromCharCode(...b.slice(8, 12)) === "WEBP") return "webp";
  if (b.length > 6 && String.fromCharCode(...b.slice(0, 4)) === "GIF8") return "gif";
  return null;
}

export function looksLikeVideo(b: Uint8Array): boolean {
  const ftyp = b.length > 8 && String.fromCharCode(...b.slice(4, 8)) === "ftyp";
  const matroska = b.length > 4 && b[0] === 0x1a && b[1] === 0x45 && b[2] === 0xdf && b[3] === 0xa3;
  return ftyp || matroska;
}

function base64Bytes(text: string): Uint8Array {
  const bin = atob(text.replace(/^data:[^,]*,/, ""));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function base64Of(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

const isUrl = (s: string) => /^https?:\/\//i.test(s);

// Reference images: URLs as they are, workspace files uploaded; failures become notes.
async function prepareImages(deps: MediaToolDeps, root: string, given: readonly string[]): Promise<{ urls: string[]; notes: string[] }> {
  const urls: string[] = [];
  const notes: string[] = [];
  for (const ref of given) {
    if (isUrl(ref)) {
      urls.push(ref);
      continue;
    }
    const path = ref.startsWith("/") ? ref : `${root}/${ref}`;
    try {
      const bytes = await deps.readBytes(path);
      if (!imageExtension(bytes)) {
        notes.push(`${ref} is not an image`);
        continue;
      }
      const url = deps.uploadImage ? await deps.uploadImage(bytes, path.split("/").pop() || "image.png") : null;
      if (url) urls.push(url);
      else notes.push(`${ref} was uploaded but no URL came back`);
    } catch (err) {
      notes.push(`${ref} could not be uploaded: ${errorText(err)}`);
    }
  }
  return { urls, notes };
}

function stringList(v: unknown): string[] {
  if (typeof v === "string" && v.trim()) return [v.trim()];
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x.trim() !== "").map((x) => x.trim()) : [];
}

// ---- generate_image ----

async function readImageAnswer(res: Response, model: string): Promise<{ ok: true; item: Record<string, unknown> } | { ok: false; result: ToolResult }> {
  const body = await res.text();
  let json: Record<string, unknown>;
  try {
    json = JSON.parse(body) as Record<string, unknown>;
  } catch {
    return { ok: false, result: failure(`image API returned non-JSON (HTTP ${res.status}): ${[...body].slice(0, SNIPPET).join("")}`, "bad_response") };
  }
  const error = json.error as { message?: unknown; code?: unknown } | undefined;
  if (!res.ok) {
    const message = typeof error?.message === "string" ? error.message : `HTTP ${res.status}`;
    return { ok: false, result: failure(`image generation failed: ${message}`, `http_${res.status}`, { code: error?.code ?? null }) };
  }
  if (error && typeof error.message === "string") {
    const code = typeof error.code === "string" ? error.code : "upstream_error";
    return { ok: false, result: failure(`${model} produced no image (${code}): ${error.message}`, code) };
  }
  const data = Array.isArray(json.data) ? (json.data as Record<string, unknown>[]) : [];
  const item = data.find((d) => d && (typeof d.url === "string" || typeof d.b64_json === "string" || typeof d.image === "string"));
  if (item) return { ok: true, item };
  const reason = [json.finish_reason, (data[0] ?? {}).revised_prompt, json.reason].map((x) => (typeof x === "string" ? x.toUpperCase() : "")).find((x) => REFUSALS.has(x));
  if (reason) {
    const advice = reason === "NO_IMAGE" ? "This is almost always a moderation block; rewrite the prompt and try once more." : "The request was refused; rewrite the prompt before trying again.";
    return { ok: false, result: failure(`${model} produced no image (${reason}): ${advice}`, reason) };
  }
  const code = data.length > 0 ? "no_image_in_data" : "empty_data";
  return { ok: false, result: failure(`${model} produced no image (${code}): the answer held no image.`, code) };
}

async function imageBytes(deps: MediaToolDeps, item: Record<string, unknown>): Promise<Uint8Array> {
  if (typeof item.url === "string") {
    if (item.url.startsWith("data:")) return base64Bytes(item.url);
    const res = await deps.fetch(item.url);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    return new Uint8Array(await res.arrayBuffer());
  }
  return base64Bytes(String(item.b64_json ?? item.image));
}

export function generateImageTool(deps: MediaToolDeps): ToolHandler {
  return async (args, ctx) => {
    const prompt = text(args.prompt).trim();
    if (!prompt) return failure("prompt is empty", "empty_prompt");
    const picked = pickModel(deps, "image", text(args.model).trim(), KNOWN_IMAGE_MODEL_NAMES, (s) => s.toLowerCase());
    if (isResult(picked)) return picked;
    const root = workspaceRoot(ctx);
    if (!root) return NO_WORKSPACE;
    const notes: string[] = [];
    const ratioText = text(args.aspect_ratio).trim() || "1:1";
    let ratio = parseRatio(ratioText);
    if (!ratio) {
      notes.push(`"${ratioText}" is not in W:H form, so the image was drawn at 1:1.`);
      ratio = { w: 1, h: 1 };
    }
    const quality = (QUALITIES as readonly string[]).includes(text(args.quality)) ? (text(args.quality) as Quality) : "standard";
    const family = familyOf(picked.model);
    const size = chooseSize(family, ratio, quality);
    if (!size.exact) notes.push(`No size of ${picked.model} has that ratio exactly; the closest, ${size.width}x${size.height}, was used.`);
    const transparent = args.transparent_background === true;
    if (transparent && !family.transparent) notes.push(`${picked.model} cannot draw a transparent background; it was ignored.`);
    const references = stringList(args.reference_images).slice(0, MAX_REFERENCES);
    const prepared = await prepareImages(deps, root, references);
    for (const n of prepared.notes) notes.push(`Reference image skipped: ${n}.`);
    const request: Record<string, unknown> = { model: picked.model, prompt, size: `${size.width}x${size.height}`, quality: family.quality[quality] };
    if (family.responseFormatUrl) request.response_format = "url";
    if (transparent && family.transparent) {
      request.background = "transparent";
      request.output_format = "png";
    }
    if (prepared.urls.length > 0) request.image = prepared.urls;
    if (prepared.urls.length > 0 && family.inputFidelity) request.input_fidelity = "high";
    const limit = limited(IMAGE_LIMIT_MS, ctx.signal);
    let res: Response;
    try {
      res = await deps.fetch(`${deps.apiBase()}/images/generations`, {
        method: "POST",
        headers: { ...(await authHeaders(deps, picked.group)), "Content-Type": "application/json" },
        body: JSON.stringify(request),
        signal: limit.signal,
      });
    } catch (err) {
      limit.done();
      if (ctx.signal?.aborted) return failure("image generation was cancelled", "cancelled");
      return failure(`image generation request failed: ${limit.timedOut() ? "no answer within 10 minutes" : errorText(err)}`, "request_failed");
    }
    const answer = await readImageAnswer(res, picked.model).finally(limit.done);
    if (!answer.ok) return answer.result;
    let bytes: Uint8Array;
    try {
      bytes = await imageBytes(deps, answer.item);
    } catch (err) {
      return failure(`the model returned an image but it could not be downloaded: ${errorText(err)}`, "download_failed");
    }
    const ext = imageExtension(bytes);
    if (!ext) return failure("the model returned an image but it could not be downloaded: the data is not a recognisable image", "download_failed");
    const name = sanitiseName(text(args.filename)) || `image-${now(deps)}`;
    const relPath = `images/${name}.${ext}`;
    const path = `${root}/${relPath}`;
    await deps.writeBytes(path, bytes);
    ctx.onArtifact?.({ path, filename: `${name}.${ext}`, relPath, bytes: bytes.length, kind: "image" });
    const thumbnail = `data:image/${ext === "jpg" ? "jpeg" : ext};base64,${base64Of(await deps.readBytes(path).catch(() => bytes))}`;
    const result = {
      saved: true, path: relPath, absolutePath: path, filename: `${name}.${ext}`, bytes: bytes.length, model: picked.model,
      size: `${size.width}x${size.height}`, billing: "charged per image; the exact credit cost is not returned by this endpoint", notes,
    };
    return {
      ok: true,
      content: JSON.stringify(result),
      images: [{ url: thumbnail, detail: "high" }],
      artifact: { path, filename: `${name}.${ext}`, relPath, bytes: bytes.length, kind: "image" },
      billed: { tool: "generate_image", model: picked.model, credits: picked.credits, estimated: true },
      meta: { model: picked.model, path, relPath, filename: `${name}.${ext}`, bytes: bytes.length, size: result.size, aspectRatio: `${ratio.w}:${ratio.h}`, quality, thumbnail, references: prepared.urls.length },
    };
  };
}

// ---- generate_video ----

type Protocol = "openai-videos" | "hailuo";

interface VideoModel {
  model: string;
  protocol: Protocol;
  seconds: [min: number, max: number, fallback: number];
  ratios: readonly string[];
  frames: boolean;
  maxImages: number;
  maxVideos: number;
  maxAudios: number;
  perSecond: boolean;
}

export const VIDEO_MODELS: readonly VideoModel[] = [
  { model: "veo3.1", protocol: "openai-videos", seconds: [8, 8, 8], ratios: ["16:9", "9:16"], frames: false, maxImages: 0, maxVideos: 0, maxAudios: 0, perSecond: false },
  { model: "veo3.1-fast", protocol: "openai-videos", seconds: [8, 8, 8], ratios: ["16:9", "9:16"], frames: false, maxImages: 0, maxVideos: 0, maxAudios: 0, perSecond: false },
  { model: "MiniMax-H3", protocol: "hailuo", seconds: [4, 15, 6], ratios: ["16:9", "9:16", "1:1", "4:3", "3:4", "21:9", "adaptive"], frames: true, maxImages: 6, maxVideos: 3, maxAudios: 3, perSecond: true },
];

const foldVideo = (s: string) => s.replace(/[-_\s]/g, "").toLowerCase();
const videoModel = (name: string) => VIDEO_MODELS.find((m) => foldVideo(m.model) === foldVideo(name));
const perSecond = (name: string) => videoModel(name)?.perSecond === true;

interface VideoInputs {
  first: string;
  last: string;
  images: string[];
  videos: string[];
  audios: string[];
  seconds: number;
  ratio: string;
  notes: string[];
}

function checkVideoInputs(m: VideoModel, args: Record<string, unknown>): VideoInputs | ToolResult {
  const first = text(args.first_frame).trim();
  const last = text(args.last_frame).trim();
  const notes: string[] = [];
  if ((first || last) && !m.frames) {
    const can = VIDEO_MODELS.filter((v) => v.frames).map((v) => v.model).join(", ");
    return failure(`${m.model} does not take a first or last frame; nothing was submitted or charged. Models that do: ${can}.`, "unsupported_input");
  }
  const images = stringList(args.reference_images);
  const videos = stringList(args.reference_videos);
  const audios = stringList(args.reference_audios);
  for (const [list, max, kind] of [[images, m.maxImages, "reference images"], [videos, m.maxVideos, "reference videos"], [audios, m.maxAudios, "reference audio clips"]] as const) {
    if (list.length > max) return failure(`${m.model} accepts at most ${max} ${kind}, got ${list.length}.`, "too_many_inputs");
  }
  const local = [...videos, ...audios].filter((u) => !isUrl(u));
  if (local.length > 0) return failure(`Reference videos and audio must be public http(s) URLs; these are not: ${local.join(", ")}.`, "local_media");
  const [min, max, fallback] = m.seconds;
  let seconds = fallback;
  if (args.duration !== undefined && args.duration !== null) {
    const d = Number(args.duration);
    if (min === max) {
      if (d !== min) notes.push(`${m.model} makes ${min}-second clips; the duration was ignored.`);
    } else if (!Number.isInteger(d) || d < min || d > max) {
      return failure(`duration must be a whole number of seconds from ${min} to ${max} for ${m.model}.`, "bad_duration");
    } else {
      seconds = d;
    }
  }
  const ratioGiven = text(args.aspect_ratio).replace(/\s+/g, "").replace(/x/gi, ":");
  if (ratioGiven && !m.ratios.includes(ratioGiven)) return failure(`aspect_ratio must be one of ${m.ratios.join(", ")} for ${m.model}.`, "bad_aspect_ratio");
  return { first, last, images, videos, audios, seconds, ratio: ratioGiven || m.ratios[0]!, notes };
}

interface Poll {
  state: "done" | "failed" | "pending";
  url?: string;
  error?: string;
  progress?: number;
  seconds?: number;
}

async function submitVideo(deps: MediaToolDeps, m: VideoModel, prompt: string, inputs: VideoInputs, frames: { first?: string; last?: string; images: string[] }, headers: Record<string, string>, signal: AbortSignal): Promise<{ id: string } | ToolResult> {
  let res: Response;
  if (m.protocol === "openai-videos") {
    const form = new FormData();
    form.append("model", m.model);
    form.append("prompt", prompt);
    form.append("aspect_ratio", inputs.ratio);
    res = await deps.fetch(`${deps.apiBase()}/videos`, { method: "POST", headers, body: form, signal });
  } else {
    const content: Record<string, unknown>[] = [{ type: "text", text: prompt }];
    if (frames.first) content.push({ type: "image_url", image_url: { url: frames.first }, role: "first_frame" });
    if (frames.last) content.push({ type: "image_url", image_url: { url: frames.last }, role: "last_frame" });
    for (const url of frames.images) content.push({ type: "image_url", image_url: { url }, role: "reference_image" });
    for (const url of inputs.videos) content.push({ type: "video_url", video_url: { url }, role: "reference_video" });
    for (const url of inputs.audios) content.push({ type: "audio_url", audio_url: { url }, role: "reference_audio" });
    const body = { model: m.model, resolution: "768P", duration: inputs.seconds, ratio: inputs.ratio, content };
    res = await deps.fetch(`${backendRoot(deps)}/hailuo/v2/video_generation`, { method: "POST", headers: { ...headers, "Content-Type": "application/json" }, body: JSON.stringify(body), signal });
  }
  const raw = await res.text();
  let json: Record<string, unknown> = {};
  try {
    json = JSON.parse(raw) as Record<string, unknown>;
  } catch {
    // A body that is not JSON is reported by status below.
  }
  if (!res.ok) {
    const message = (json.error as { message?: string } | undefined)?.message ?? [...raw].slice(0, SNIPPET).join("");
    const hint = /429|rate limit/i.test(message) ? " The gateway is rate limiting; wait a minute before trying again." : "";
    return failure(`video submission failed: ${message}.${hint}`, `http_${res.status}`);
  }
  const id = m.protocol === "openai-videos" ? json.id : json.task_id;
  if (typeof id !== "string" || !id) return failure("video submission failed: the answer named no task id.", "no_task_id");
  return { id };
}

function backendRoot(deps: MediaToolDeps): string {
  return deps.apiBase().replace(/\/v1\/?$/, "");
}

async function pollVideo(deps: MediaToolDeps, m: VideoModel, id: string, headers: Record<string, string>, signal: AbortSignal): Promise<{ status: number; poll?: Poll }> {
  const url = m.protocol === "openai-videos" ? `${deps.apiBase()}/videos/${encodeURIComponent(id)}` : `${backendRoot(deps)}/hailuo/v2/query/video_generation/${encodeURIComponent(id)}`;
  const res = await deps.fetch(url, { headers, signal });
  if (!res.ok) return { status: res.status };
  const json = (await res.json()) as Record<string, unknown>;
  if (m.protocol === "openai-videos") {
    const status = String(json.status ?? "");
    if (status === "completed") return { status: 200, poll: { state: "done" } };
    if (status === "failed") return { status: 200, poll: { state: "failed", error: String((json.error as { message?: string } | undefined)?.message ?? "unknown error") } };
    return { status: 200, poll: { state: "pending", progress: Number(json.progress ?? 0) } };
  }
  const task = (json.task ?? {}) as Record<string, unknown>;
  const status = String(task.status ?? "");
  if (status === "succeeded") {
    const url = String((json.content as { url?: string } | undefined)?.url ?? "");
    return { status: 200, poll: { state: "done", url, seconds: Number((json.usage as { seconds?: number } | undefined)?.seconds ?? 0) } };
  }
  if (status === "failed") return { status: 200, poll: { state: "failed", error: String(task.error ?? json.error ?? "unknown error") } };
  return { status: 200, poll: { state: "pending", progress: Math.round(Number(task.progress ?? 0) * 100) } };
}

function billedButUnfinished(id: string, why: string): string {
  return `video task ${id} was submitted and is billed, but ${why}. It may still finish on the server; tell the user the task id instead of resubmitting, which would be charged again.`;
}

export function generateVideoTool(deps: MediaToolDeps): ToolHandler {
  return async (args, ctx) => {
    const prompt = text(args.prompt).trim();
    if (!prompt) return failure("prompt is empty", "empty_prompt");
    const picked = pickModel(deps, "video", text(args.model).trim(), VIDEO_MODELS.map((v) => v.model), foldVideo);
    if (isResult(picked)) return picked;
    const m = videoModel(picked.model);
    if (!m) return failure(`${picked.model} is not a video model this tool knows how to call. Use one of: ${VIDEO_MODELS.map((v) => v.model).join(", ")}.`, "unsupported_model");
    const inputs = checkVideoInputs(m, args);
    if ("ok" in inputs) return inputs;
    const root = workspaceRoot(ctx);
    if (!root) return NO_WORKSPACE;
    const frameList = [inputs.first, inputs.last, ...inputs.images].filter((x) => x !== "");
    const prepared = await prepareImages(deps, root, frameList);
    if (prepared.notes.length > 0) return failure(`could not prepare these images, so nothing was submitted or charged: ${prepared.notes.join("; ")}`, "reference_upload_failed");
    let at = 0;
    const first = inputs.first ? prepared.urls[at++] : undefined;
    const last = inputs.last ? prepared.urls[at++] : undefined;
    const frames = { first, last, images: prepared.urls.slice(at) };
    const limit = limited(VIDEO_LIMIT_MS, ctx.signal);
    const started = now(deps);
    try {
      const headers = await authHeaders(deps, picked.group);
      const submitted = await submitVideo(deps, m, prompt, inputs, frames, headers, limit.signal).catch((err: unknown) => failure(`video submission failed: ${errorText(err)}.`, "request_failed"));
      if ("ok" in submitted) return submitted;
      const id = submitted.id;
      let errors = 0;
      let errors4xx = 0;
      let lastError = "";
      let outcome: Poll | null = null;
      while (!outcome) {
        await sleep(deps, POLL_MS, limit.signal);
        if (limit.signal.aborted) {
          const why = limit.timedOut() ? "it did not finish within 25 minutes" : "polling was cancelled";
          return failure(billedButUnfinished(id, why), limit.timedOut() ? "poll_failed" : "cancelled", { taskId: id });
        }
        const answer = await pollVideo(deps, m, id, headers, limit.signal).catch((err: unknown) => ({ status: 0, poll: undefined, error: errorText(err) }));
        if (!answer.poll) {
          errors++;
          errors4xx = answer.status >= 400 && answer.status < 500 ? errors4xx + 1 : 0;
          lastError = "error" in answer ? String(answer.error) : `HTTP ${answer.status}`;
          if (errors >= POLL_ERRORS || errors4xx >= POLL_ERRORS_4XX) {
            return failure(billedButUnfinished(id, `status checks kept failing (${errors} in a row, last: ${lastError})`), "poll_failed", { taskId: id });
          }
          continue;
        }
        errors = 0;
        errors4xx = 0;
        ctx.onToolMeta?.(ctx.toolCallId, { taskId: id, status: answer.poll.state, progress: answer.poll.progress ?? null, elapsedSeconds: Math.round((now(deps) - started) / 1000) });
        if (answer.poll.state !== "pending") outcome = answer.poll;
      }
      if (outcome.state === "failed") {
        const tail = m.protocol === "hailuo" ? "Failed tasks of this model are refunded." : "This model is billed at submission, so the attempt may have been charged.";
        return failure(`${m.model} failed to generate the video: ${outcome.error}. ${tail}`, "generation_failed", { taskId: id });
      }
      const link = m.protocol === "openai-videos" ? `${deps.apiBase()}/videos/${encodeURIComponent(id)}/content` : outcome.url ?? "";
      let bytes: Uint8Array;
      try {
        const res = await deps.fetch(link, m.protocol === "openai-videos" ? { headers, signal: limit.signal } : { signal: limit.signal });
        if (!res.ok) throw new Error(`HTTP ${res.status}`);
        bytes = new Uint8Array(await res.arrayBuffer());
        if (!looksLikeVideo(bytes)) throw new Error("the data is not a video");
      } catch (err) {
        return failure(`the video was generated but could not be downloaded: ${errorText(err)}${m.protocol === "hailuo" && link ? ` (${link})` : ""}`, "download_failed", { taskId: id });
      }
      const name = sanitiseName(text(args.filename)) || `video-${now(deps)}`;
      const relPath = `videos/${name}.mp4`;
      const path = `${root}/${relPath}`;
      await deps.writeBytes(path, bytes);
      const artifact = { path, filename: `${name}.mp4`, relPath, bytes: bytes.length, kind: "other" };
      ctx.onArtifact?.(artifact);
      const inputSeconds = m.perSecond ? (outcome.seconds && outcome.seconds > inputs.seconds ? outcome.seconds - inputs.seconds : 0) : 0;
      const billing = m.perSecond ? `charged per second: ${inputs.seconds + inputSeconds} seconds including reference media` : "charged per clip";
      const result = { saved: true, path: relPath, absolutePath: path, filename: `${name}.mp4`, bytes: bytes.length, model: m.model, seconds: inputs.seconds, aspect_ratio: inputs.ratio, billing, notes: inputs.notes };
      const credits = m.perSecond ? picked.credits * (inputs.seconds + inputSeconds) : picked.credits;
      return { ok: true, content: JSON.stringify(result), artifact, billed: { tool: "generate_video", model: m.model, credits, estimated: true }, meta: { taskId: id, status: "done", model: m.model, path, relPath } };
    } finally {
      limit.done();
    }
  };
}
