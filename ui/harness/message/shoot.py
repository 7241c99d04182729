"""Screenshots of the message and card scenes in the real engine (WebKitGTK's MiniBrowser under
WebKitWebDriver), both themes. Run under Xvfb after building the harness:
  npx vite build --config harness/message/vite.config.ts
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 harness/message/shoot.py
Pictures go to build/screens-message/ (not committed)."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from shoot_scenes import shoot  # noqa: E402

SCENES = ["body", "endcards", "shell", "shell-critical", "action", "plan", "question", "question-floating"]
READY = (
    "return document.querySelector('#root > *') !== null",
    # Highlighting and formulas arrive after the first paint.
    "return !document.querySelector('.md-body[data-plain]')",
    "return [...document.querySelectorAll('.md-code')].every((c) => c.querySelector('.md-code-line'))",
)


def check_tokens(session, port):
    """The real engine must find a comment after code (JavaScriptCore once anchored it)."""
    session.cmd("POST", "/url", {"url": f"http://127.0.0.1:{port}/index.html?scene=tokens"})
    if not session.wait_until("return document.title === 'done'", timeout=30):
        raise SystemExit("tokens scene did not finish")
    lines = session.execute("return window.__tokens")[1]
    if ["// note", "#6A737D"] not in lines[0]:
        raise SystemExit(f"comment after code is not one comment token: {lines}")
    print("tokens ok")


if __name__ == "__main__":
    shoot("message", SCENES, READY, before=check_tokens)
