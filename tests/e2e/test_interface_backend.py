"""The HTTP plugin from the real page to the fake backend on the loopback development origin
(127.0.0.1:7001), and its scope refusal for other hosts."""
import json
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.request

from apptest import AppTestCase, main, port_free

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "fake_backend", "server.py")
PORT = 7001

FETCH = """const [url, headers, done] = arguments; const key = window.__VEK_IPC__.key;
  const call = (name, args) => fetch('ipc://localhost/' + encodeURIComponent(name), {method: 'POST',
    body: JSON.stringify(args), headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': key}})
    .then(async r => { const kind = r.headers.get('x-vek-answer');
      if (kind === 'error') throw new Error(await r.text());
      return kind === 'bytes' ? new Uint8Array(await r.arrayBuffer()) : r.json(); });
  (async () => {
    const rid = await call('plugin:http|fetch', {clientConfig: {method: 'GET', url, headers, data: null}});
    const head = await call('plugin:http|fetch_send', {rid});
    let body = [];
    for (;;) {
      const part = await call('plugin:http|fetch_read_body', {rid: head.rid});
      if (part.length === 1 && part[0] === 1) break;
      body.push(...part.slice(0, -1));
    }
    return ['ok', head.status, new TextDecoder().decode(new Uint8Array(body))];
  })().then(done, e => done(['err', String(e.message)]));"""



class BackendThroughHttpPlugin(AppTestCase):
    @classmethod
    def setUpClass(cls):
        if not port_free(PORT):
            raise unittest.SkipTest(f"127.0.0.1:{PORT} is in use")
        cls.log = tempfile.NamedTemporaryFile(prefix="fake-backend-", suffix=".jsonl", delete=False).name
        cls.fake = subprocess.Popen([sys.executable, FAKE, "--port", str(PORT), "--log", cls.log],
                                    stdout=subprocess.PIPE, text=True)
        assert cls.fake.stdout.readline().startswith("listening"), "fake backend did not start"
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.fake.terminate()
        cls.fake.wait(10)
        os.unlink(cls.log)

    def requests_seen(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{PORT}/__requests", timeout=5) as r:
            return json.loads(r.read())

    def test_an_envelope_error_reaches_the_page_through_the_plugin(self):
        kind, status, body = self.session.execute_async(
            FETCH, f"http://127.0.0.1:{PORT}/test/error/password-server-text?x=1", [["X-Lang", "en-US"]])
        self.assertEqual(kind, "ok")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"code": -6, "msg": "密码错误", "data": None, "sn": "sn-e1"})
        seen = [r for r in self.requests_seen() if r["path"] == "/test/error/password-server-text"]
        self.assertEqual(seen[-1]["query"], {"x": "1"})
        self.assertEqual(seen[-1]["headers"]["x-lang"], "en-US")

    def test_hosts_outside_the_scope_are_refused(self):
        for url in ("https://example.com/api", f"http://127.0.0.1:{PORT + 1}/x", "file:///etc/passwd"):
            self.assertEqual(self.session.execute_async(FETCH, url, []),
                             ["err", "url not allowed on the configured scope: " + url])


if __name__ == "__main__":
    main()
