"""No child outlives the real application. Started with an MCP server over stdio that ignores the
end of its input and a language server, both scripts written here whose children include one
that started a session of its own (setsid), the application is ended each way a user or a
system ends it: SIGTERM, the window closed through the driver, and kill -9. Counted afterwards
by their unique command lines: nothing is left. kill -9, which the application cannot answer,
is answered by its warden: a hook and a terminal task with setsid children of their own run
too then, and the warden itself ends once its work is done."""
import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

from apptest import APP, main
from webdriver import Session

MCP_SERVER = r'''import json, os, subprocess, sys, time
keep = os.environ["KEEP"]
subprocess.Popen(["sleep", keep])
subprocess.Popen(["setsid", "sleep", keep])
for line in sys.stdin:
    msg = json.loads(line)
    if "id" not in msg:
        continue
    if msg["method"] == "initialize":
        result = {"protocolVersion": msg["params"]["protocolVersion"], "capabilities": {"tools": {}},
                  "serverInfo": {"name": "keeper", "version": "1"}}
    elif msg["method"] == "tools/list":
        result = {"tools": []}
    else:
        result = {}
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": result}) + "\n")
    sys.stdout.flush()
# The end of its input does not end it.
while True:
    time.sleep(1)
'''

LSP_SERVER = r'''import json, os, subprocess, sys
keep = os.environ["KEEP"]
subprocess.Popen(["sleep", keep])
subprocess.Popen(["setsid", "sleep", keep])
def read():
    length = 0
    while True:
        line = sys.stdin.buffer.readline()
        if not line:
            return None
        line = line.strip()
        if not line:
            break
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    return json.loads(sys.stdin.buffer.read(length))
def send(msg):
    body = json.dumps(msg).encode()
    sys.stdout.buffer.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    sys.stdout.buffer.flush()
while True:
    msg = read()
    if msg is None:
        break
    if "id" in msg and "method" in msg:
        result = {"capabilities": {}} if msg["method"] == "initialize" else None
        send({"jsonrpc": "2.0", "id": msg["id"], "result": result})
'''

INVOKE = """const [name, args, done] = arguments;
  fetch('ipc://localhost/' + encodeURIComponent(name), {method: 'POST', body: JSON.stringify(args),
    headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': window.__VEK_IPC__.key}})
  .then(async r => done([r.headers.get('x-vek-answer') === 'error' ? 'err' : 'ok', await r.text()]),
        e => done(['fetch-failed', String(e)]));"""

# Not awaited: the diagnostics call waits for a server that never publishes any.
FIRE = """const [name, args] = arguments;
  fetch('ipc://localhost/' + encodeURIComponent(name), {method: 'POST', body: JSON.stringify(args),
    headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': window.__VEK_IPC__.key}});"""


def proc_table():
    """pid -> (ppid, command line words) of every process."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
            with open(f"/proc/{name}/cmdline", "rb") as f:
                words = [w.decode(errors="replace") for w in f.read().split(b"\0") if w]
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if fields[0] == "Z":
            continue
        table[int(name)] = (int(fields[1]), words)
    return table


class ProcessLifetime(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vek-e2e-procs-")
        self.ws = os.path.join(self.home, "ws")
        os.makedirs(os.path.join(self.ws, ".vek-agent"))
        os.makedirs(os.path.join(self.home, ".vek-agent"))
        self.keep = f"{4000 + len(self.id()) % 97}.{os.getpid()}{int(time.time() * 1000) % 100000}"
        self.mcp_script = os.path.join(self.home, "keeper-mcp.py")
        self.lsp_script = os.path.join(self.home, "keeper-lsp.py")
        with open(self.mcp_script, "w") as f:
            f.write(MCP_SERVER)
        with open(self.lsp_script, "w") as f:
            f.write(LSP_SERVER)
        env = {"KEEP": self.keep}
        with open(os.path.join(self.home, ".vek-agent", "mcp.json"), "w") as f:
            json.dump({"mcpServers": {"keeper": {"command": sys.executable, "args": [self.mcp_script], "env": env}}}, f)
        with open(os.path.join(self.ws, ".vek-agent", "lsp.json"), "w") as f:
            json.dump({"keeper": {"command": sys.executable, "args": [self.lsp_script], "env": env,
                                  "extensions": {".kp": "plaintext"}}}, f)
        with open(os.path.join(self.ws, "a.kp"), "w") as f:
            f.write("text\n")
        self.session = None

    def tearDown(self):
        if self.session is not None:
            self.session.close()
        for pid in self.ours():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.home, ignore_errors=True)

    def ours(self, direct_only=False):
        """Processes of this test's servers: the two scripts and, unless direct_only, the sleeps."""
        found = []
        for pid, (_, words) in proc_table().items():
            if any(w in (self.mcp_script, self.lsp_script) for w in words):
                found.append(pid)
            elif not direct_only and words[-1:] == [self.keep] and "sleep" in words[0]:
                found.append(pid)
        return found

    def invoke(self, name, args):
        kind, text = self.session.execute_async(INVOKE, name, args)
        self.assertEqual(kind, "ok", f"{name}: {text}")
        return json.loads(text)

    def start_servers(self):
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local/share"))
        self.session = Session(APP, env=env)
        self.assertTrue(self.session.wait_until("return !!window.__VEK_AGENT_BOOTED__", timeout=30))
        catalog = self.invoke("mcp_catalog", {"policy": {"connect": False}})
        keeper = next(s for s in catalog["servers"] if s["name"] == "keeper")
        self.invoke("mcp_catalog", {"policy": {"trusted": [keeper["fingerprint"]], "connect": True}})
        rows = self.invoke("lsp_servers", {"workspace": self.ws})
        fingerprint = next(r["fingerprint"] for r in rows if r["name"] == "keeper")
        self.session.execute(FIRE, "lsp_diagnostics",
                             {"workspace": self.ws, "filePath": "a.kp", "approvedServers": [fingerprint]})
        # Two servers, each with a plain child and a setsid child.
        self.assertTrue(self.wait_for(lambda: len(self.ours()) == 6, 30), f"servers not started: {self.ours()}")
        # The application is the servers' parent.
        return proc_table()[self.ours(direct_only=True)[0]][0]

    def wait_for(self, cond, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if cond():
                return True
            time.sleep(0.1)
        return cond()

    def assert_left(self, expected, how):
        self.assertTrue(self.wait_for(lambda: len(self.ours()) == expected, 5),
                        f"after {how}: {len(self.ours())} of the servers' processes left, {expected} expected")

    def test_sigterm_ends_every_server_and_its_descendants(self):
        app = self.start_servers()
        os.kill(app, signal.SIGTERM)
        self.assert_left(0, "SIGTERM")

    def test_closing_the_window_through_the_driver_ends_them(self):
        self.start_servers()
        self.session.close()
        self.session = None
        self.assert_left(0, "the window closed through the driver")

    def start_runs(self):
        """A terminal task and a hook, each with a plain and a setsid sleep still running."""
        command = f"sleep {self.keep} & setsid sleep {self.keep} & wait"
        self.invoke("shell_task_spawn", {"runId": "procs-task", "command": command, "workspace": self.ws,
                                         "approvedRisk": "critical"})
        # Not awaited: the hook's answer comes when it ends.
        self.session.execute(FIRE, "hook_exec", {"runId": "procs-hook", "command": command, "payload": "",
                                                 "timeoutMs": 600000, "env": {}})
        self.assertTrue(self.wait_for(lambda: len(self.ours()) == 10, 30), f"runs not started: {self.ours()}")

    def warden_of(self, app):
        return [pid for pid, (ppid, words) in proc_table().items()
                if ppid == app and words and os.path.basename(words[0]) == "vek-process-warden"]

    def test_kill_nine_leaves_nothing_behind(self):
        app = self.start_servers()
        self.start_runs()
        wardens = self.warden_of(app)
        self.assertEqual(len(wardens), 1, "the application has no warden")
        os.kill(app, signal.SIGKILL)
        self.assert_left(0, "kill -9")
        self.assertTrue(self.wait_for(lambda: wardens[0] not in proc_table(), 5), "the warden outlived its work")


if __name__ == "__main__":
    if not APP:
        print("skipped: VEK_AGENT_BIN is not set")
        sys.exit(77)
    main()
