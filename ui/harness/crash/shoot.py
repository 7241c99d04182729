"""Screenshots of the crash page, feedback dialog and My feedback scenes in the real engine (WebKitGTK's MiniBrowser under
WebKitWebDriver), both themes. Run under Xvfb after building the harness:
  npx vite build --config harness/crash/vite.config.ts
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 harness/crash/shoot.py
Pictures go to build/screens-crash/ (not committed)."""
import base64
import functools
import http.server
import pathlib
import sys
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from webdriver import Session  # noqa: E402

SITE = REPO / "build" / "harness-crash"
OUT = REPO / "build" / "screens-crash"
BROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
SCENES = ["page", "boot", "dialog", "panel"]
SIZES = [(1280, 860), (900, 700)]


def serve():
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(SITE))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    server = serve()
    port = server.server_address[1]
    session = Session(BROWSER)
    try:
        for (width, height) in SIZES:
            session.cmd("POST", "/window/rect", {"width": width, "height": height})
            for theme, scene in [(t, s) for t in ("light", "dark") for s in SCENES]:
                session.cmd("POST", "/url", {"url": f"http://127.0.0.1:{port}/index.html?scene={scene}&theme={theme}"})
                session.wait_until("return document.querySelector('#root > *, [data-dialog]') !== null", timeout=20)
                time.sleep(0.8)
                picture = base64.b64decode(session.cmd("GET", "/screenshot", timeout=20))
                name = f"{scene}-{theme}-{width}x{height}.png"
                (OUT / name).write_bytes(picture)
                print("wrote", OUT / name)
    finally:
        session.close()
        server.shutdown()


if __name__ == "__main__":
    main()
