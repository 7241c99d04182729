"""Screenshots of a built harness's scenes in the real engine (WebKitGTK's MiniBrowser under
WebKitWebDriver), in both themes and two window sizes; shared by the harnesses' shoot.py."""
import base64
import functools
import http.server
import pathlib
import sys
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from webdriver import Session  # noqa: E402

BROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
SIZES = [(1280, 860), (900, 700)]


def serve(site):
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(site))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def shoot(name, scenes, ready=("return document.querySelector('#root > *') !== null",), before=None):
    """Serves build/harness-<name>, waits for each scene's `ready` scripts and writes
    build/screens-<name>/<scene>-<theme>-<w>x<h>.png. `before(session, port)` runs first."""
    site, out = REPO / "build" / f"harness-{name}", REPO / "build" / f"screens-{name}"
    out.mkdir(parents=True, exist_ok=True)
    server = serve(site)
    port = server.server_address[1]
    session = Session(BROWSER)
    try:
        if before:
            before(session, port)
        for (width, height) in SIZES:
            session.cmd("POST", "/window/rect", {"width": width, "height": height})
            for theme, scene in [(t, s) for t in ("light", "dark") for s in scenes]:
                session.cmd("POST", "/url", {"url": f"http://127.0.0.1:{port}/index.html?scene={scene}&theme={theme}"})
                for script in ready:
                    session.wait_until(script, timeout=20)
                time.sleep(0.8)
                picture = base64.b64decode(session.cmd("GET", "/screenshot", timeout=20))
                path = out / f"{scene}-{theme}-{width}x{height}.png"
                path.write_bytes(picture)
                print("wrote", path)
    finally:
        session.close()
        server.shutdown()
