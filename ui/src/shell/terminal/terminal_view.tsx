// One pseudo-terminal in the panel as a real terminal widget: attached from a snapshot, then
// following its output, typed into (the user's own input, never gated), fitted to the pane and
// resized with it, with copy (Ctrl or Cmd + C over a selection), paste (Ctrl + V or
// Ctrl + Shift + V, through the page's own paste), clear (Ctrl or Cmd + K) and 5000 lines of
// scroll-back.
import { FitAddon } from "@xterm/addon-fit";
import { Terminal, type ITheme } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import { t } from "../../i18n";
import { tryWriteClipboardText } from "../../util/clipboard";
import { base64OfText, isTerminalReply, PtyFollower } from "./pty_follow";
import type { TerminalIo } from "./terminal_io";

export const SCROLLBACK_LINES = 5000;
export const RESIZE_DEBOUNCE_MS = 80;
export const EVENT_BACKUP_READ_MS = 2000;
export const REMOTE_READ_VISIBLE_MS = 300;
export const REMOTE_READ_HIDDEN_MS = 1500;
const FALLBACK_THEME: ITheme = { background: "#1c1c1e", foreground: "#e0e0e0", cursor: "#e0e0e0" };

// The interface's terminal colours, where its style sheet sets them.
function themeFromPage(): ITheme {
  if (typeof getComputedStyle !== "function") return FALLBACK_THEME;
  const css = getComputedStyle(document.documentElement);
  const pick = (name: string) => css.getPropertyValue(name).trim();
  const theme: ITheme = { ...FALLBACK_THEME };
  const bg = pick("--terminal-background");
  const fg = pick("--terminal-foreground");
  if (bg) theme.background = bg;
  if (fg) theme.foreground = theme.cursor = fg;
  return theme;
}

function monoFont(): string {
  if (typeof getComputedStyle !== "function") return "monospace";
  return getComputedStyle(document.documentElement).getPropertyValue("--font-mono").trim() || "monospace";
}

export interface TerminalViewHandle {
  clear(): void;
  copyAll(): Promise<boolean>;
}

export interface TerminalViewProps {
  runId: string;
  io: TerminalIo;
  visible: boolean;
  // The task has ended (from the list); its input is closed.
  finished: boolean;
  phone?: boolean;
  onStatus?: (s: { finished: boolean; exitCode: number | null }) => void;
}

// Which keys the page handles instead of the widget: copy over a selection, clear, and paste
// (left to the page so that its paste event reaches the widget).
export type KeyAction = "copy" | "clear" | "paste" | null;

export function keyAction(e: Pick<KeyboardEvent, "type" | "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">, hasSelection: boolean): KeyAction {
  if (e.type !== "keydown" || e.altKey || !(e.ctrlKey || e.metaKey)) return null;
  const key = e.key.toLowerCase();
  if (key === "c" && (hasSelection || e.shiftKey)) return "copy";
  if (key === "k" && !e.shiftKey) return "clear";
  if (key === "v") return "paste";
  return null;
}

function allText(term: Terminal): string {
  const buf = term.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i)?.translateToString(true) ?? "");
  while (lines.length && lines[lines.length - 1] === "") lines.pop();
  return lines.join("\n");
}

export const TerminalView = forwardRef<TerminalViewHandle, TerminalViewProps>(function TerminalView({ runId, io, visible, finished, phone = false, onStatus }, ref) {
  const host = useRef<HTMLDivElement>(null);
  const term = useRef<Terminal | null>(null);
  const follower = useRef<PtyFollower | null>(null);
  const closed = useRef(finished);
  const visibleRef = useRef(visible);
  const statusRef = useRef(onStatus);
  const fitRef = useRef<() => void>(() => {});
  const [error, setError] = useState<{ message: string; attached: boolean } | null>(null);
  closed.current = finished;
  visibleRef.current = visible;
  statusRef.current = onStatus;

  useImperativeHandle(ref, () => ({
    clear: () => term.current?.clear(),
    copyAll: () => (term.current ? tryWriteClipboardText(allText(term.current)) : Promise.resolve(false)),
  }), []);

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const widget = new Terminal({
      scrollback: SCROLLBACK_LINES,
      fontSize: phone ? 13 : 12.5,
      lineHeight: 1.2,
      cursorStyle: "bar",
      cursorBlink: false,
      fontFamily: monoFont(),
      theme: themeFromPage(),
      allowProposedApi: false,
    });
    const fit = new FitAddon();
    widget.loadAddon(fit);
    widget.open(el);
    term.current = widget;

    widget.attachCustomKeyEventHandler((e) => {
      const action = keyAction(e, widget.hasSelection());
      if (action === "copy") {
        void tryWriteClipboardText(widget.getSelection());
        e.preventDefault();
        return false;
      }
      if (action === "clear") {
        widget.clear();
        e.preventDefault();
        return false;
      }
      return action !== "paste";
    });

    // Keystrokes go out one after another, in the order typed.
    let input: Promise<unknown> = Promise.resolve();
    const send = (data: string) => {
      if (closed.current || isTerminalReply(data)) return;
      const b64 = base64OfText(data);
      input = input.then(() => io.write(runId, b64)).catch((err) => setError({ message: String(err instanceof Error ? err.message : err), attached: true }));
    };
    // The program's own title for the terminal (OSC 0 or 2), on the view for its tab and tests.
    const titled = widget.onTitleChange((title) => {
      el.parentElement?.parentElement?.setAttribute("data-terminal-title", title);
    });
    const typed = widget.onData(send);
    const binary = widget.onBinary(send);

    const f: PtyFollower = new PtyFollower(runId, io.link, {
      reset: () => widget.reset(),
      write: (bytes) => widget.write(bytes),
      status: (s) => statusRef.current?.(s),
    }, (err) => {
      const attached = f.position !== null;
      // A terminal that cannot be attached at all is not read again.
      if (!attached) f.stop();
      setError({ message: String(err instanceof Error ? err.message : err), attached });
    });
    follower.current = f;
    const stopEvents = io.hasEvents() ? io.onData((ev) => void f.onData(ev)) : () => {};
    void f.start().then(() => fitNow());

    let timer: ReturnType<typeof setTimeout> | null = null;
    const readEvery = () => (io.hasEvents() ? EVENT_BACKUP_READ_MS : visibleRef.current ? REMOTE_READ_VISIBLE_MS : REMOTE_READ_HIDDEN_MS);
    const tick = () => {
      void f.poll().finally(() => {
        if (follower.current === f) timer = setTimeout(tick, readEvery());
      });
    };
    timer = setTimeout(tick, readEvery());

    // The size follows the pane, sent only when it changes.
    let sent = "";
    let fitTimer: ReturnType<typeof setTimeout> | null = null;
    function fitNow() {
      if (!visibleRef.current || !el || el.clientWidth === 0) return;
      const dims = fit.proposeDimensions();
      if (!dims || !Number.isFinite(dims.cols) || !Number.isFinite(dims.rows) || dims.cols < 2 || dims.rows < 1) return;
      const key = `${dims.cols}x${dims.rows}`;
      if (widget.cols !== dims.cols || widget.rows !== dims.rows) widget.resize(dims.cols, dims.rows);
      if (key === sent || closed.current) return;
      sent = key;
      void io.resize(runId, dims.cols, dims.rows).catch(() => {});
    }
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => {
      if (fitTimer) clearTimeout(fitTimer);
      fitTimer = setTimeout(fitNow, RESIZE_DEBOUNCE_MS);
    }) : null;
    observer?.observe(el);
    fitRef.current = fitNow;

    return () => {
      follower.current = null;
      f.stop();
      stopEvents();
      titled.dispose();
      typed.dispose();
      binary.dispose();
      observer?.disconnect();
      if (timer) clearTimeout(timer);
      if (fitTimer) clearTimeout(fitTimer);
      widget.dispose();
      term.current = null;
      fitRef.current = () => {};
    };
  }, [runId, io, phone]);

  // A view shown again takes the pane's size and the focus.
  useEffect(() => {
    if (!visible) return;
    fitRef.current();
    term.current?.focus();
  }, [visible]);

  if (error && !error.attached) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-1 p-6 text-center text-[13px]" data-terminal-view={runId} data-terminal-state="unattached">
        <p className="m-0 font-medium">{t("terminal:panel.cannotAttach")}</p>
        <p className="m-0 text-zinc-500">{t("terminal:panel.cannotAttachHint")}</p>
        <p className="m-0 break-all text-[12px] text-zinc-500">{error.message}</p>
      </div>
    );
  }
  return (
    <div className="flex h-full min-h-0 flex-col" data-terminal-view={runId} data-terminal-finished={finished ? "" : undefined}>
      {error !== null && <p className="m-0 px-3 py-1 text-[12px] text-red-600 dark:text-red-400" data-terminal-error="">{error.message}</p>}
      {finished && <p className="m-0 px-3 py-1 text-[12px] text-zinc-500" data-input-closed="">{t("terminal:panel.inputClosed")}</p>}
      <div className="min-h-0 flex-1 pt-1 pl-2">
        <div ref={host} className="terminal-host h-full w-full" data-terminal-host="" />
      </div>
    </div>
  );
});
