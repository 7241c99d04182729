"""Screenshots of the crash page, the feedback dialog and My feedback in the real engine, both
themes. Run under Xvfb after building the harness:
  npx vite build --config harness/crash/vite.config.ts
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 harness/crash/shoot.py
Pictures go to build/screens-crash/ (not committed)."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from shoot_scenes import shoot  # noqa: E402

# The dialog lives in a portal beside the root.
READY = ("return document.querySelector('#root > *, [data-dialog]') !== null",)

if __name__ == "__main__":
    shoot("crash", ["page", "boot", "dialog", "panel"], READY)
