"""Screenshots of the screens the tray, card and About work changed, in the real engine, both
themes, English and Chinese. Run under Xvfb after building the harness:
  npx vite build --config harness/controls/vite.config.ts
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 harness/controls/shoot.py
Pictures go to build/screens-controls/ (not committed)."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from shoot_scenes import shoot  # noqa: E402

SCENES = [f"{s}{lang}" for s in ("about", "share", "card", "gone", "crash", "rail") for lang in ("", "-zh")]

if __name__ == "__main__":
    shoot("controls", SCENES)
