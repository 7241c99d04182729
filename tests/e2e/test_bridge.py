"""The bridge between the page and the native commands, in the real application."""
import base64
import hashlib
import http.server
import json
import os
import re
import threading

from apptest import AppTestCase, main

PROBE = """const [key, done] = arguments;
  fetch('ipc://localhost/platform_capabilities', {method: 'POST', body: '{}',
    headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': key}})
  .then(async r => done([r.status, await r.text()]), e => done(['fetch-failed', String(e)]));"""


class Bridge(AppTestCase):
    def test_invoke_resolves_platform_capabilities(self):
        kind, body = self.invoke("platform_capabilities")
        self.assertEqual(kind, "ok")
        caps = json.loads(body)
        self.assertEqual(caps["os"], "linux")
        self.assertTrue(caps["hasDisplay"])

    def test_unknown_command_and_argument_errors(self):
        self.assertEqual(self.invoke("no_such_command"), ["err", "Command no_such_command not found"])
        self.assertEqual(self.invoke("native_cancel", {"id": 5}),
                         ["err", "invalid args `id` for command `native_cancel`: invalid type: integer `5`, expected a string"])

    def test_a_frame_of_another_origin_gets_no_answer(self):
        key = self.session.execute("return window.__VEK_IPC__.key")
        frame = self.session.execute(
            """const f = document.createElement('iframe'); f.sandbox = 'allow-scripts'; f.id = 'foreign';
               document.body.appendChild(f); return f;""")
        self.session.cmd("POST", "/frame", {"id": frame})
        try:
            self.assertIsNone(self.session.execute("return window.__VEK_IPC__ || null"))
            status, body = self.session.execute_async(PROBE, key)
            self.assertNotEqual(status, 200)
            self.assertNotIn("linux", body)
        finally:
            self.session.cmd("POST", "/frame", {"id": None})

    def test_index_carries_the_policy_with_one_hash_per_script(self):
        # The enforced policy, as the engine reports it when it blocks an inline script.
        ran, csp = self.session.execute_async(
            """const done = arguments[0]; let policy = null;
               document.addEventListener('securitypolicyviolation', e => { policy = e.originalPolicy; });
               const s = document.createElement('script'); s.textContent = 'window.__inlineRan = 1';
               document.body.appendChild(s);
               setTimeout(() => done([window.__inlineRan || 0, policy]), 300);""")
        self.assertEqual(ran, 0)
        dist = os.environ["VEK_UI_DIST"]
        expected = []
        for base, _, names in os.walk(dist):
            for name in names:
                if name.endswith((".js", ".mjs")):
                    with open(os.path.join(base, name), "rb") as f:
                        data = f.read()
                    expected.append(base64.b64encode(hashlib.sha256(data).digest()).decode())
        script_src = re.search(r"script-src ([^;]*)", csp).group(1).split()
        self.assertEqual(script_src[0], "'self'")
        self.assertEqual(sorted(script_src[1:]), sorted(f"'sha256-{h}'" for h in expected))
        self.assertNotIn("unsafe-eval", csp)


class NavigatedAway(AppTestCase):
    def test_a_page_the_view_navigated_to_gets_no_key_and_no_answer(self):
        key = self.session.execute("return window.__VEK_IPC__.key")

        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b"<html><body>foreign</body></html>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        self.addCleanup(server.server_close)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            self.session.cmd("POST", "/url", {"url": f"http://127.0.0.1:{server.server_port}/"})
            self.assertIsNone(self.session.execute("return window.__VEK_IPC__ || null"))
            status, body = self.session.execute_async(PROBE, key)
            self.assertNotEqual(status, 200)
            self.assertNotIn("linux", body)
        finally:
            server.shutdown()


if __name__ == "__main__":
    main()
