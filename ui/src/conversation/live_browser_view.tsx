// The live view of the browser an agent drives in this conversation: while the turn runs it
// asks for the newest screencast frame every 350 ms (1000 ms in remote mode) and shows it;
// the user can pause the agent's browser work, resume it, or bring the browser window up.
import { useEffect, useRef, useState } from "react";
import { AppWindow, Pause, Play } from "lucide-react";
import { t } from "../i18n";
import { useStore } from "../stores/store";
import { browserHold, LiveViewSource, type FrameFn, type LiveFrame } from "../agent/browser/live_view";

export const LIVE_POLL_MS = 350;
export const LIVE_POLL_REMOTE_MS = 1000;

export type FrontFn = (tab: string | null) => Promise<unknown>;

async function nativeFrame(since: number | null): Promise<unknown> {
  const { call } = await import("../platform/native_call");
  return call("browser_frame", since === null ? {} : { since });
}

async function nativeFront(tab: string | null): Promise<unknown> {
  const { call } = await import("../platform/native_call");
  return call("browser_front", tab ? { tab } : {});
}

export function LiveBrowserView({ running, frame = nativeFrame, front = nativeFront, remote = false, slow = false }: { running: boolean; frame?: FrameFn; front?: FrontFn; remote?: boolean; slow?: boolean }) {
  const hold = browserHold();
  const held = useStore(hold.store, (s) => s.held);
  const [shown, setShown] = useState<LiveFrame | null>(null);
  const last = useRef<number | null>(null);
  const source = useRef(new LiveViewSource(frame, hold, remote));
  useEffect(() => {
    if (!running) return;
    let live = true;
    const every = (remote ? LIVE_POLL_REMOTE_MS : LIVE_POLL_MS) * (slow ? 2 : 1);
    const tick = async () => {
      const got = await source.current.live(last.current);
      if (!live || !got) return;
      last.current = got.frame.seq;
      setShown(got.frame);
    };
    void tick();
    const timer = setInterval(() => void tick(), every);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [running, remote, slow]);
  // A pause never outlives the run it paused.
  useEffect(() => {
    if (!running && hold.held()) hold.set(false);
  }, [running, hold]);
  if (!shown) return null;
  const status = !running ? t("tools:browser.live.finished") : held ? t("tools:browser.live.paused") : t("tools:browser.live.using");
  return (
    <div className="overflow-hidden rounded-xl border border-zinc-200 dark:border-zinc-700" data-testid="live-browser" data-held={held ? "1" : "0"}>
      <div className="flex items-center gap-2 border-b border-zinc-200 px-3 py-1.5 text-xs dark:border-zinc-700">
        <span className={`size-2 rounded-full ${running && !held ? "animate-pulse bg-orange-500" : "bg-zinc-400"}`} />
        <span className="min-w-0 flex-1 truncate font-medium" data-live-status="">
          {status}
        </span>
        {running ? (
          <button type="button" className="inline-flex items-center gap-1 rounded-md px-1.5 py-0.5 hover:bg-zinc-100 dark:hover:bg-zinc-800" data-action="hold" onClick={() => hold.set(!held)}>
            {held ? <Play size={12} /> : <Pause size={12} />}
            {held ? t("tools:browser.live.resume") : t("tools:browser.live.pause")}
          </button>
        ) : null}
        <button type="button" className="inline-flex items-center gap-1 rounded-md px-1.5 py-0.5 hover:bg-zinc-100 dark:hover:bg-zinc-800" data-action="front" onClick={() => void front(shown.tab || null).catch(() => undefined)}>
          <AppWindow size={12} />
          {t("tools:browser.live.front")}
        </button>
      </div>
      <img src={`data:image/jpeg;base64,${shown.data}`} alt={status} className="block max-h-[240px] w-full object-contain" />
    </div>
  );
}
