"""A stored preview document loads in a frame under the preview scheme's own origin, with the
bootstrap script first, and nothing in it reaches the ipc: bridge."""
import json

from apptest import AppTestCase, main

# The document tries the bridge both ways a page could: with the key it would need (it has
# none) and without; each attempt's outcome is posted to the interface.
PROBE = """<!doctype html><html><head><title>probe</title></head><body><p id="x">probe</p><script>
  const report = (what, value) => parent.postMessage({probe: what, value}, '*');
  report('origin', location.origin);
  report('bridge-object', typeof window.__VEK_IPC__);
  fetch('ipc://localhost/preview_put', {method: 'POST', body: JSON.stringify({id: 'from_frame', html: '<script>parent.postMessage({probe: "stored"}, "*")<\\/script>'}),
        headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': 'guess'}})
    .then(r => report('ipc', 'answered ' + r.status), e => report('ipc', 'refused: ' + e));
</script></body></html>"""

LOAD_FRAME = """const [src, wait, done] = arguments;
  const seen = [];
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts allow-same-origin');
  const onMessage = (e) => { if (e.source === frame.contentWindow) seen.push(e.data); };
  window.addEventListener('message', onMessage);
  frame.src = src;
  document.body.appendChild(frame);
  setTimeout(() => {
    let readable = true;
    try { readable = !!frame.contentDocument; } catch (_) { readable = false; }
    window.removeEventListener('message', onMessage);
    frame.remove();
    done({seen, readable});
  }, wait);"""


class PreviewFrame(AppTestCase):
    def load(self, src, wait=2500):
        return self.session.execute_async(LOAD_FRAME, src, wait, timeout=30)

    def test_document_loads_under_its_own_origin_and_cannot_reach_the_bridge(self):
        status, text = self.invoke("preview_put", {"id": "e2e_probe", "html": PROBE})
        self.assertEqual([status, text], ["ok", "null"])
        theme = json.dumps({"dark": False})
        got = self.load(f"vekpreview://localhost/doc/e2e_probe?t={theme}&n=1")
        seen = got["seen"]
        probes = {m["probe"]: m.get("value") for m in seen if isinstance(m, dict) and "probe" in m}
        envelopes = [m for m in seen if isinstance(m, dict) and m.get("__va") == 1]
        self.assertEqual(probes.get("origin"), "vekpreview://localhost", seen)
        self.assertEqual(probes.get("bridge-object"), "undefined", seen)
        self.assertTrue(str(probes.get("ipc", "")).startswith("refused"), seen)
        # The bootstrap ran first, found no bridge, and saw the refused call as a policy block.
        self.assertEqual(envelopes[0], {"__va": 1, "type": "bridge", "ok": True}, seen)
        self.assertIn({"__va": 1, "type": "loaded", "mode": "doc"}, envelopes)
        blocked = [m for m in envelopes if m.get("type") == "error" and m.get("kind") == "csp"]
        self.assertTrue(any("ipc://localhost" in m["message"] and "connect-src" in m["message"] for m in blocked), seen)
        # The interface cannot read into the frame either: the origins differ.
        self.assertFalse(got["readable"])
        # The refused call stored nothing: its document is gone, so its script never runs.
        gone = self.load("vekpreview://localhost/doc/from_frame", wait=1500)
        self.assertNotIn({"probe": "stored"}, gone["seen"])

    def test_stream_page_and_dropped_documents(self):
        got = self.load("vekpreview://localhost/stream?t=%7B%7D")
        self.assertIn({"__va": 1, "type": "loaded", "mode": "stream"}, got["seen"])
        self.assertEqual(self.invoke("preview_put", {"id": "e2e_drop", "html": "<p>x</p>"}), ["ok", "null"])
        self.assertEqual(self.invoke("preview_drop", {"id": "e2e_drop"}), ["ok", "null"])
        dropped = self.load("vekpreview://localhost/doc/e2e_drop", wait=1500)
        self.assertEqual(dropped["seen"], [])


if __name__ == "__main__":
    main()
