"""Pages of another origin and the main view: told to go to one, the view stays on the bundle;
a link the user follows there opens in the user's browser; and no event reaches such a page,
even while a task keeps emitting."""
import http.server
import json
import os
import threading
import time

from apptest import RECORD_EVENTS, AppTestCase, install_fake_browser, main, recorded_urls
from webdriver import WebDriverError

TASK_SECONDS = 8 * 0.4
ON_BUNDLE = "return location.origin === 'vek://localhost' && !!window.__VEK_IPC__"


class ForeignServer:
    """A loopback page whose event entry point reports every batch it is given back to us."""

    def __init__(self):
        self.requests = []
        seen = self.requests

        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(("GET", self.path, b""))
                body = (b"<html><body>foreign<script>window.__VEK_EVENTS__ = (b) => fetch('/events', "
                        b"{method: 'POST', body: JSON.stringify(b)});</script></body></html>")
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                seen.append(("POST", self.path, self.rfile.read(int(self.headers.get("Content-Length", 0)))))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        self.url = f"http://127.0.0.1:{self.server.server_port}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def events_posted(self):
        return [json.loads(body) for method, path, body in self.requests if method == "POST"]


class ForeignPages(AppTestCase):
    @classmethod
    def prepare_home(cls, home):
        cls.opened_log = os.path.join(home, "opened-urls")
        install_fake_browser(home, cls.opened_log)

    def setUp(self):
        if not self.session.execute(ON_BUNDLE):  # a test before this one lost the page
            self.session.cmd("POST", "/url", {"url": "vek://localhost/index.html"})
            self.assertTrue(self.session.wait_until("return !!window.__VEK_AGENT_BOOTED__", timeout=30))
        self.foreign = ForeignServer()
        self.addCleanup(self.foreign.stop)
        self.session.cmd("POST", "/timeouts", {"pageLoad": 10000})

    def opened(self):
        return recorded_urls(self.opened_log)

    def test_the_main_view_stays_on_the_bundle_and_no_event_reaches_a_foreign_page(self):
        self.session.execute(RECORD_EVENTS)
        run_id = "e2e-foreign-events"
        kind, answer = self.invoke("shell_task_spawn", {
            "runId": run_id, "workspace": self.home, "emitLines": True,
            # A loop's words could name any path, so the line is judged as leaving the workspace.
            "approvedRisk": "escalated",
            "command": "for i in 1 2 3 4 5 6 7 8; do echo vek-line-$i; sleep 0.4; done"})
        self.assertEqual(kind, "ok", answer)
        try:
            self.session.cmd("POST", "/url", {"url": self.foreign.url + "told"})
        except WebDriverError:
            pass  # the driver may report the refused load
        self.session.execute("location.href = arguments[0]", self.foreign.url + "by-script")
        time.sleep(TASK_SECONDS + 2)  # the task has ended and sent all its events by now
        self.assertEqual(self.foreign.events_posted(), [])
        self.assertTrue(self.session.execute(ON_BUNDLE), self.session.execute("return location.href"))
        exited = self.session.wait_until(
            f"return window.__seen.some(e => e.event === 'shell-task-exit' && e.payload.runId === '{run_id}')",
            timeout=30)
        self.assertTrue(exited, "the bundle page lost its events")
        lines = self.session.execute(
            f"return window.__seen.filter(e => e.event === 'shell-task-line' && e.payload.runId === '{run_id}')"
            ".map(e => e.payload.line.text)")
        self.assertIn("vek-line-8", lines)

    def test_a_link_the_user_follows_out_of_the_bundle_opens_in_the_browser(self):
        for name, target in (("same-view", ""), ("new-window", "_blank")):
            with self.subTest(link=name):
                url = self.foreign.url + name
                link = self.session.execute(
                    """const a = document.createElement('a'); a.href = arguments[0]; a.target = arguments[1];
                       a.textContent = 'out'; a.id = 'e2e-out';
                       Object.assign(a.style, {position: 'fixed', left: '10px', top: '10px', zIndex: 99999,
                                               background: 'white', padding: '10px'});
                       document.body.appendChild(a); return a;""", url, target)
                try:
                    self.session.cmd("POST", f"/element/{next(iter(link.values()))}/click", {})
                except WebDriverError:
                    pass
                deadline = time.time() + 10
                while time.time() < deadline and url not in self.opened():
                    time.sleep(0.1)
                self.assertIn(url, self.opened())
                self.assertTrue(self.session.execute(ON_BUNDLE))
                self.session.execute("document.getElementById('e2e-out').remove()")
        self.assertEqual([r for r in self.foreign.requests if r[0] == "GET"], [])

    def test_an_empty_page_never_replaces_the_bundle(self):
        # A marker on the page's window: it survives only while no navigation replaced the page.
        self.session.execute("window.__e2eStayed = true")
        link = self.session.execute(
            """const a = document.createElement('a'); a.href = 'about:blank'; a.textContent = 'blank';
               a.id = 'e2e-blank';
               Object.assign(a.style, {position: 'fixed', left: '10px', top: '10px', zIndex: 99999,
                                       background: 'white', padding: '10px'});
               document.body.appendChild(a); return a;""")
        try:
            self.session.cmd("POST", f"/element/{next(iter(link.values()))}/click", {})
        except WebDriverError:
            pass
        try:
            self.session.execute("location.href = 'about:blank'")
        except WebDriverError:
            pass
        time.sleep(1)  # a refused load leaves nothing to wait for
        self.assertTrue(self.session.execute(ON_BUNDLE), self.session.execute("return location.href"))
        self.assertTrue(self.session.execute("return window.__e2eStayed === true"), "the page was replaced")
        self.session.execute("document.getElementById('e2e-blank').remove()")


if __name__ == "__main__":
    main()
