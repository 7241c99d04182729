#!/usr/bin/env python3
"""Screenshots of the conversation screen in WebKitGTK: serves a built harness page on the
loopback interface and drives WebKitGTK's MiniBrowser through WebKitWebDriver.
Build:  npx vite build src/conversation/harness --config vite.config.ts --outDir <dir>
Run:    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 shoot.py <dir> <out-dir>"""
import base64
import functools
import http.server
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../../tests/e2e"))
from webdriver import Session  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
SCENES = ["done", "running", "approval", "question", "long"]
# The long conversation is shown at its end, at its first message and half-way between.
LONG_PAIRS = 300
TO_TOP = """
const [done] = arguments;
const scroller = document.querySelector('[data-testid=message-scroller]');
const started = performance.now();
const step = () => {
  const first = document.querySelector('[data-message-key=u0]');
  const top = !document.querySelector('[data-testid=earlier-row]') && !!first && first.getBoundingClientRect().top >= scroller.getBoundingClientRect().top - 1;
  if (top || performance.now() - started > 60000) { done(top); return; }
  scroller.dispatchEvent(new WheelEvent('wheel', {deltaY: -scroller.clientHeight}));
  scroller.scrollTop = Math.max(0, scroller.scrollTop - scroller.clientHeight);
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""
SIZES = [(1280, 860), (900, 700)]


def shoot(session, out, name):
    picture = base64.b64decode(session.cmd("GET", "/screenshot", timeout=15))
    with open(os.path.join(out, name + ".png"), "wb") as f:
        f.write(picture)
    print(name + ".png")


def main():
    site, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    session = Session(MINIBROWSER)
    try:
        for w, h in SIZES:
            session.cmd("POST", "/window/rect", {"width": w, "height": h})
            for dark in (False, True):
                for scene in SCENES:
                    session.cmd("POST", "/url", {"url": f"{origin}/index.html?scene={scene}&dark={1 if dark else 0}&pairs={LONG_PAIRS}"})
                    session.wait_until("return document.body.dataset.ready === '1' && !!document.querySelector('[data-testid=conversation-screen]')")
                    time.sleep(0.5)
                    theme = 'dark' if dark else 'light'
                    if scene != "long":
                        shoot(session, out, f"{scene}-{w}x{h}-{theme}")
                        continue
                    shoot(session, out, f"long-bottom-{w}x{h}-{theme}")
                    if not session.execute_async(TO_TOP, timeout=90):
                        print("the first message never showed", file=sys.stderr)
                    time.sleep(0.5)
                    shoot(session, out, f"long-top-{w}x{h}-{theme}")
                    session.execute("const s = document.querySelector('[data-testid=message-scroller]');"
                                    "s.dispatchEvent(new WheelEvent('wheel', {deltaY: 600})); s.scrollTop = s.scrollHeight / 2;")
                    time.sleep(0.8)
                    shoot(session, out, f"long-middle-{w}x{h}-{theme}")
    finally:
        session.close()
        server.shutdown()


if __name__ == "__main__":
    main()
