"""Native events reach the page: a terminal's output arrives as "pty-data" events in the
interface's event entry point, in byte order, and its exit as "shell-task-exit"."""
import base64
import time

from apptest import RECORD_EVENTS, AppTestCase, main


class Events(AppTestCase):
    def test_terminal_output_and_exit_arrive_as_events(self):
        self.session.execute(RECORD_EVENTS)
        kind, _ = self.invoke("pty_open_user_shell", {"runId": "e2e-term"})
        self.assertEqual(kind, "ok")
        command = base64.b64encode(b"echo vek-$((40+2))-marker; exit 3\n").decode()
        self.assertEqual(self.invoke("pty_write", {"runId": "e2e-term", "data": command})[0], "ok")
        exited = self.session.wait_until(
            "return window.__seen.some(e => e.event === 'shell-task-exit' && e.payload.runId === 'e2e-term')",
            timeout=30)
        self.assertTrue(exited)
        events = self.session.execute("return window.__seen")
        chunks = [e["payload"] for e in events if e["event"] == "pty-data" and e["payload"]["runId"] == "e2e-term"]
        output = b"".join(base64.b64decode(c["data"]) for c in chunks)
        self.assertIn(b"vek-42-marker", output)
        seqs = [c["seq"] for c in chunks]
        self.assertEqual(seqs, sorted(seqs))
        exit_event = next(e for e in events if e["event"] == "shell-task-exit")
        self.assertEqual(exit_event["payload"].get("exitCode"), 3)


if __name__ == "__main__":
    main()
