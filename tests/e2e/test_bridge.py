"""The bridge between the page and the native commands, in the real application."""
import base64
import hashlib
import json
import os
import re
import time

from apptest import AppTestCase, main

PROBE = """const [key, done] = arguments;
  fetch('ipc://localhost/platform_capabilities', {method: 'POST', body: '{}',
    headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': key}})
  .then(async r => done([r.status, await r.text()]), e => done(['fetch-failed', String(e)]));"""

# A call to any address of the bridge, with the key; `init` is merged into the request.
RAW = """const [url, key, init, done] = arguments;
  fetch(url, Object.assign({method: 'POST', body: '{}',
    headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': key}}, init))
  .then(async r => done([r.status, r.headers.get('x-vek-answer'), await r.text()]),
        e => done(['fetch-failed', null, String(e)]));"""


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

    def test_a_sandbox_field_given_twice_in_the_request_body_is_refused(self):
        key = self.session.execute("return window.__VEK_IPC__.key")
        url = "ipc://localhost/shell_policy"
        cases = [
            ('{"command":"ls","sandbox":{"mode":"full","mode":"readOnly"}}',
             ["error", "invalid args `sandbox` for command `shell_policy`: duplicate field `mode`"]),
            ('{"command":"ls","sandbox":{"mode":"full","x":1,"x":2}}', ["json", "read"]),
            ('{"command":"ls","sandbox":{"mode":"full","mode":"full"},"sandbox":null}', ["json", "read"]),
        ]
        for body, expected in cases:
            with self.subTest(body=body):
                status, kind, text = self.session.execute_async(RAW, url, key, {"body": body})
                self.assertEqual(status, 200)
                self.assertEqual([kind, json.loads(text)["risk"] if kind == "json" else text], expected)

    def test_malformed_request_paths_answer_an_error_and_the_application_lives_on(self):
        key = self.session.execute("return window.__VEK_IPC__.key")
        for url in ("ipc://localhost", "ipc://localhost/", "ipc://localhost/%zz", "ipc://localhost/abc%4",
                    "ipc://localhost/%ff%fe"):
            with self.subTest(url=url):
                self.assertEqual(self.session.execute_async(RAW, url, key, {}),
                                 [200, "error", "malformed IPC request path"])
        self.assertEqual(self.session.execute_async(RAW, "ipc://localhost/native_cancel", key, {"body": "{"})[:2],
                         [200, "error"])
        self.assertEqual(self.invoke("platform_capabilities")[0], "ok")

    def test_each_answer_arrives_whole_with_its_kind(self):
        key = self.session.execute("return window.__VEK_IPC__.key")
        data = bytes(range(256)) * 1024 + b"\x00end"
        path = os.path.join(self.home, "answer.bin")
        with open(path, "wb") as f:
            f.write(data)
        # A request body larger than one read of it, with the key that decides the answer last.
        padded = json.dumps({"pad": "x" * 300_000, "id": 5})
        call = """const [url, key, init, done] = arguments;
          fetch(url, Object.assign({method: 'POST', body: '{}',
            headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': key}}, init))
          .then(async r => done([r.status, r.headers.get('x-vek-answer'),
                                 Array.from(new Uint8Array(await r.arrayBuffer()))]),
                e => done(['fetch-failed', null, String(e)]));"""
        cases = [
            ("json", "platform_capabilities", {}, "json"),
            ("bytes", "workspace_read_bytes", {"body": json.dumps({"path": path})}, "bytes"),
            ("error", "workspace_read_bytes", {"body": json.dumps({"path": path + ".missing"})}, "error"),
            ("large request", "native_cancel", {"body": padded}, "error"),
            ("raw body without descriptor", "model_fetch_start",
             {"body": "{}", "headers": {"Content-Type": "application/octet-stream", "x-vek-invoke-key": key}},
             "error"),
            ("raw body with a broken descriptor", "model_fetch_start",
             {"body": "{}", "headers": {"Content-Type": "application/octet-stream", "x-vek-invoke-key": key,
                                        "x-va-fetch": "{not json"}}, "error"),
        ]
        for name, command, init, kind in cases:
            with self.subTest(case=name):
                status, got_kind, body = self.session.execute_async(call, "ipc://localhost/" + command, key, init)
                self.assertEqual([status, got_kind], [200, kind])
                body = bytes(body)
                if name == "json":
                    self.assertEqual(json.loads(body)["os"], "linux")
                elif name == "bytes":
                    self.assertEqual(body, data)
                elif name == "large request":
                    self.assertEqual(body.decode(), "invalid args `id` for command `native_cancel`: "
                                                   "invalid type: integer `5`, expected a string")
                elif name == "raw body without descriptor":
                    self.assertEqual(body.decode(), "missing x-va-fetch header")
                elif name == "raw body with a broken descriptor":
                    self.assertEqual(body.decode(), "malformed x-va-fetch header")
                else:
                    self.assertTrue(body)

    def test_a_frame_of_our_own_origin_cannot_complete_a_call_even_with_the_key(self):
        key = self.session.execute("return window.__VEK_IPC__.key")
        frames = {
            "srcdoc": "f.srcdoc = '<p>model text</p>';",
            "sandbox with allow-same-origin": "f.sandbox = 'allow-scripts allow-same-origin'; f.srcdoc = '<p>x</p>';",
            "an empty frame": "",
        }
        for name, setup in frames.items():
            with self.subTest(frame=name):
                frame = self.session.execute(
                    "const f = document.createElement('iframe');" + setup +
                    "document.body.appendChild(f); return f;")
                time.sleep(0.5)
                self.session.cmd("POST", "/frame", {"id": frame})
                try:
                    # The frame shares the page's origin, so it can read the key itself.
                    self.assertEqual(self.session.execute("return parent.__VEK_IPC__.key"), key)
                    for init in ({}, {"referrer": "vek://localhost/index.html"}, {"referrerPolicy": "no-referrer"}):
                        status, _, body = self.session.execute_async(
                            RAW, "ipc://localhost/platform_capabilities", key, init)
                        self.assertNotEqual(status, 200, init)
                        self.assertNotIn("linux", body)
                finally:
                    self.session.cmd("POST", "/frame", {"id": None})
                    self.session.execute("document.querySelectorAll('body > iframe').forEach(f => f.remove())")
        self.assertEqual(self.invoke("platform_capabilities")[0], "ok")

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


if __name__ == "__main__":
    main()
