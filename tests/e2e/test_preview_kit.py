"""The UI kit in the real engine: a stored preview document loads core.js, icons.js and
charts.js from its own frame under the kit's stamp and renders a kit component, an icon and a
chart from an island; a failing island says so; charts.js alone refuses to load; a wrong stamp,
an unknown bundle or a deeper path loads nothing; `preview_kit_bundle` answers the same texts."""
import json
import os
import shutil
import subprocess
import time

from apptest import AppTestCase, main

KIT_DIR = os.environ.get("VEK_KIT_DIR", "")
SCREENSHOTS = os.environ.get("VEK_E2E_SCREENSHOTS", "")


def kit_stamp():
    with open(os.path.join(KIT_DIR, "manifest.json")) as f:
        return json.load(f)["stamp"]


# The island is written the way the interface's compiler hands islands over: CommonJS-shaped
# code that imports through `require` and exports its component as `default`.
ISLAND = """function (exports, require, module) {
  "use strict";
  var jsx = require("react/jsx-runtime"), ui = require("@va/ui"), icons = require("lucide-react"), charts = require("recharts");
  var data = [{m: "Jan", v: 12}, {m: "Feb", v: 30}, {m: "Mar", v: 21}, {m: "Apr", v: 42}];
  exports.default = function Sales() {
    return jsx.jsxs(ui.Grid, {cols: 2, children: [
      jsx.jsx(ui.Card, {title: "Revenue", subtitle: "First quarter", actions: jsx.jsx(ui.Badge, {tone: "success", children: "On track"}),
        children: jsx.jsxs(ui.Stack, {gap: 12, children: [
          jsx.jsx(ui.Stat, {label: "Total", value: "105k", delta: 12}),
          jsx.jsx(ui.Progress, {value: 70, label: "Quarter goal"}),
          jsx.jsxs(ui.Stack, {direction: "row", gap: 6, align: "center", children: [
            jsx.jsx(icons.CircleCheck, {size: 16, "data-probe": "icon"}), "Books closed"]})]})}),
      jsx.jsx(ui.Card, {title: "Per month", children: jsx.jsxs(charts.BarChart, {width: 320, height: 160, data: data, children: [
        jsx.jsx(charts.XAxis, {dataKey: "m"}), jsx.jsx(charts.Bar, {dataKey: "v", fill: "#2563eb", isAnimationActive: false})]})})]});
  };
}"""


def kit_page(stamp, island=ISLAND, target="null"):
    kit = "".join(f'<script src="/__va/ui/{stamp}/{b}.js"></script>' for b in ("core", "icons", "charts"))
    return f"""<!doctype html><html><head><title>kit</title></head>
<body style="margin:0;padding:16px;background:var(--va-k-bg);color:var(--va-k-fg)"><div data-va-island="0"></div>{kit}
<script>__vaKit.island(0, {island}, {target});
  // Reports once the island settled (drawn, or failed), or after 8 s.
  var started = Date.now();
  var settled = function () {{
    var state = document.querySelector("[data-va-island]").getAttribute("data-va-island-state");
    return state === "error" || (state === "ready" && document.querySelector(".recharts-bar-rectangle"));
  }};
  var poll = setInterval(function () {{
    if (!settled() && Date.now() - started < 8000) return;
    clearInterval(poll);
    var card = document.querySelector(".va-card");
    parent.postMessage({{probe: "kit", bundles: __vaKit.bundles,
      cardTitle: (document.querySelector(".va-card-title") || {{}}).textContent,
      cardRadius: card ? getComputedStyle(card).borderTopLeftRadius : "",
      icon: !!document.querySelector("svg[data-probe=icon].lucide"),
      bars: document.querySelectorAll(".recharts-bar-rectangle path, .recharts-bar-rectangle rect").length,
      state: document.querySelector("[data-va-island]").getAttribute("data-va-island-state"),
      errorText: document.querySelector("[data-va-island]").textContent}}, "*");
  }}, 100);
</script></body></html>"""


LOAD_FRAME = """const [src, wait, big, done] = arguments;
  const seen = [];
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts allow-same-origin');
  if (big) frame.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;border:0;z-index:2147483647;background:white';
  let finished = false;
  const finish = () => {
    if (finished) return;
    finished = true;
    window.removeEventListener('message', onMessage);
    if (!big) frame.remove();
    done(seen);
  };
  // Done at the page's own probe (errors the bootstrap posts come before it), else after `wait`.
  const onMessage = (e) => {
    if (e.source !== frame.contentWindow) return;
    seen.push(e.data);
    if (e.data && e.data.probe) setTimeout(finish, 100);
  };
  window.addEventListener('message', onMessage);
  frame.src = src;
  frame.id = 'kit-frame';
  document.body.appendChild(frame);
  setTimeout(finish, wait);"""

# Loads each path as a script of a preview page, one after the other, and reports which loaded.
SCRIPT_LOADER = """<!doctype html><script>
  const paths = %s, results = [];
  const next = (i) => {
    if (i === paths.length) return parent.postMessage({probe: "loads", results, bundles: window.__vaKit ? window.__vaKit.bundles : null}, "*");
    const s = document.createElement("script");
    s.src = paths[i];
    s.onload = () => { results.push([paths[i], "loaded"]); next(i + 1); };
    s.onerror = () => { results.push([paths[i], "failed"]); next(i + 1); };
    document.head.appendChild(s);
  };
  next(0);
</script>"""


def grab_window(window, path):
    """Grabs the window from the X screen with the system Python's GTK (the driver's own
    screenshots can stall); a picture is never a test failure."""
    if not window:
        return
    try:
        geometry = dict(line.split("=") for line in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", window[0]], capture_output=True, text=True, timeout=10).stdout.split())
        subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "grab_screen.py"), geometry["X"],
                        geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"], path], timeout=20, check=False)
    except (OSError, subprocess.SubprocessError, KeyError, ValueError) as e:
        print(f"no picture {path}: {e}")


class PreviewKit(AppTestCase):
    def load(self, src, wait=12000, big=False):
        return self.session.execute_async(LOAD_FRAME, src, wait, big, timeout=40)

    def put(self, doc_id, html):
        self.assertEqual(self.invoke("preview_put", {"id": doc_id, "html": html}), ["ok", "null"])

    def test_a_document_renders_a_component_an_icon_and_a_chart_from_the_three_bundles(self):
        stamp = kit_stamp()
        self.assertRegex(stamp, r"^[0-9a-f]{12}$")
        self.put("kit_page", kit_page(stamp))
        seen = self.load("vekpreview://localhost/doc/kit_page?t=%7B%7D&n=1")
        probes = [m for m in seen if isinstance(m, dict) and m.get("probe") == "kit"]
        errors = [m for m in seen if isinstance(m, dict) and m.get("type") == "error"]
        self.assertEqual(len(probes), 1, seen)
        got = probes[0]
        self.assertEqual(got["bundles"], ["core", "icons", "charts"])
        self.assertEqual(got["cardTitle"], "Revenue")
        self.assertEqual(got["cardRadius"], "10px")  # the kit sheet styles the component
        self.assertTrue(got["icon"], got)
        self.assertEqual(got["bars"], 4, got)
        self.assertEqual(got["state"], "ready")
        self.assertEqual(errors, [])
        if SCREENSHOTS:
            self.pictures()

    def pictures(self):
        """The kit page filling the window in both themes at the two window sizes people look
        at, for them to look at."""
        os.makedirs(SCREENSHOTS, exist_ok=True)
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vek Agent$"],
                                capture_output=True, text=True).stdout.split() if shutil.which("xdotool") else []
        for width, height in ((1280, 860), (900, 700)):
            if window:
                subprocess.run(["xdotool", "windowsize", window[0], str(width), str(height)], check=False)
                self.session.wait_until(f"return window.innerWidth === {width}", 5)
            for theme in ("light", "dark"):
                t = "%7B%22dark%22%3Atrue%7D" if theme == "dark" else "%7B%7D"
                self.load(f"vekpreview://localhost/doc/kit_page?t={t}&n=2", big=True)
                time.sleep(0.3)
                grab_window(window, os.path.join(SCREENSHOTS, f"preview-kit-{width}x{height}-{theme}.png"))
                self.session.execute("document.getElementById('kit-frame').remove()")

    def test_an_island_that_fails_shows_the_island_error_and_reports_it(self):
        stamp = kit_stamp()
        broken = 'function (exports, require) { require("left-pad"); }'
        self.put("kit_broken", kit_page(stamp, broken))
        seen = self.load("vekpreview://localhost/doc/kit_broken")
        probe = next(m for m in seen if isinstance(m, dict) and m.get("probe") == "kit")
        self.assertEqual(probe["state"], "error")
        self.assertIn('"left-pad" is not loaded in this page\'s UI kit', probe["errorText"])
        reported = [m for m in seen if isinstance(m, dict) and m.get("type") == "error" and m.get("kind") == "console"]
        self.assertTrue(any("Island 0" in m["message"] and "left-pad" in m["message"] for m in reported), seen)

    def test_charts_refuses_to_load_before_core(self):
        stamp = kit_stamp()
        self.put("kit_charts_alone", f"""<!doctype html><script src="/__va/ui/{stamp}/charts.js"></script>
<script>parent.postMessage({{probe: "alone", kit: typeof window.__vaKit}}, "*");</script>""")
        seen = self.load("vekpreview://localhost/doc/kit_charts_alone")
        self.assertIn({"probe": "alone", "kit": "undefined"}, seen)
        errors = [m for m in seen if isinstance(m, dict) and m.get("type") == "error" and m.get("kind") == "js"]
        self.assertTrue(any("charts.js refused to load: load core.js first" in m["message"] for m in errors), seen)

    def test_bundles_load_only_under_the_stamp_and_match_the_command(self):
        stamp = kit_stamp()
        ok = [f"/__va/ui/{stamp}/{b}.js" for b in ("core", "icons", "charts")]
        missing = ["/__va/ui/000000000000/core.js", f"/__va/ui/{stamp}/core", f"/__va/ui/{stamp}/x/core.js",
                   f"/__va/ui/{stamp}/tailwind.js"]
        self.put("kit_loader", SCRIPT_LOADER % json.dumps(missing + ok))
        seen = self.load("vekpreview://localhost/doc/kit_loader")
        loads = next(m for m in seen if isinstance(m, dict) and m.get("probe") == "loads")
        self.assertEqual(loads["results"], [[p, "failed"] for p in missing] + [[p, "loaded"] for p in ok])
        self.assertEqual(loads["bundles"], ["core", "icons", "charts"])
        # The interface reads the same texts directly, by the bare bundle name only.
        for name in ("core", "icons", "charts"):
            status, text = self.invoke("preview_kit_bundle", {"name": name})
            self.assertEqual(status, "ok")
            with open(os.path.join(KIT_DIR, f"{name}.js"), encoding="utf-8") as f:
                self.assertEqual(json.loads(text), f.read())
        self.assertEqual(self.invoke("preview_kit_bundle", {"name": "core.js"}), ["err", "NOT_FOUND: no UI kit bundle named core.js"])
        self.assertEqual(self.invoke("preview_kit_bundle", {"name": "tailwind"}), ["err", "NOT_FOUND: no UI kit bundle named tailwind"])


if __name__ == "__main__":
    main()
