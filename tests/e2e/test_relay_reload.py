"""A page that reloads takes its relayed model requests with it: the relay drops them when
the new page starts loading, and the server sees the connection closed."""
import http.server
import json
import threading
import time

from apptest import AppTestCase, main

PORT = 7001  # the loopback development backend: an origin the relay admits without a gateway

START_AND_READ = """const [key, done] = arguments;
  const meta = {id: 'reload-1', url: 'http://127.0.0.1:7001/sse', method: 'POST',
                headers: [['content-type', 'application/json']]};
  const call = (name, body, headers) => fetch('ipc://localhost/' + name, {method: 'POST', body,
      headers: Object.assign({'x-vek-invoke-key': key}, headers)});
  (async () => {
    const head = await call('model_fetch_start', new TextEncoder().encode('{}'),
        {'Content-Type': 'application/octet-stream', 'x-va-fetch': JSON.stringify(meta)});
    if (head.headers.get('x-vek-answer') === 'error') return done(['start-failed', await head.text()]);
    const status = (await head.json()).status;
    const chunk = await call('model_fetch_read', JSON.stringify({id: 'reload-1'}), {'Content-Type': 'application/json'});
    const bytes = new Uint8Array(await chunk.arrayBuffer());
    done([status, new TextDecoder().decode(bytes.slice(0, bytes.length - 1)), bytes[bytes.length - 1]]);
  })().catch(e => done(['failed', String(e)]));"""


class SlowStream(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    closed_at = None
    started = threading.Event()

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        SlowStream.started.set()
        try:
            for i in range(600):  # a minute of events unless the client goes away
                piece = f"data: {i}\n\n".encode()
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError):
            SlowStream.closed_at = time.time()

    def log_message(self, *args):
        pass


class RelayReload(AppTestCase):
    def test_reload_drops_the_pages_relayed_requests(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), SlowStream)
        self.addCleanup(server.server_close)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)

        key = self.session.execute("return window.__VEK_IPC__.key")
        status, text, mark = self.session.execute_async(START_AND_READ, key)
        self.assertEqual(status, 200, text)
        self.assertIn("data: 0", text)
        self.assertEqual(mark, 0)
        self.assertIsNone(SlowStream.closed_at)

        reloaded_at = time.time()
        self.session.cmd("POST", "/refresh", {})
        deadline = time.time() + 15
        while SlowStream.closed_at is None and time.time() < deadline:
            time.sleep(0.1)
        self.assertIsNotNone(SlowStream.closed_at, "the stream kept running after the page reloaded")
        self.assertLess(SlowStream.closed_at - reloaded_at, 15)


if __name__ == "__main__":
    main()
