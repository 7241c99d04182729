"""A minimal WebDriver client (standard library only) that starts WebKitWebDriver and drives
the real vek-agent executable in automation mode."""
import json
import os
import socket
import subprocess
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, app, args=(), env=None, timeout=60, output=None):
        # output: an open file that receives the driver's and the application's output
        # (the web view writes console messages there).
        self.port = free_port()
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            stdout=output or subprocess.DEVNULL, stderr=subprocess.STDOUT if output else subprocess.DEVNULL, env=env)
        self._wait_for_driver(timeout)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": app, "args": ["--automation", *args]}}}}
        value = self._request("POST", "/session", caps, timeout=timeout)
        self.id = value["sessionId"]

    def _wait_for_driver(self, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                self._request("GET", "/status", timeout=2)
                return
            except Exception:
                time.sleep(0.1)
        raise WebDriverError("WebKitWebDriver did not start")

    def _request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def cmd(self, method, path, body=None, timeout=30):
        return self._request(method, f"/session/{self.id}{path}", body, timeout)

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=30):
        # The driver ends a script at the session's own limit (30 s unless set): give it the
        # caller's, and put the default back after.
        if timeout != 30:
            self.cmd("POST", "/timeouts", {"script": int(timeout * 1000)})
        try:
            return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout + 5)
        finally:
            if timeout != 30:
                self.cmd("POST", "/timeouts", {"script": 30000})

    def wait_until(self, script, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.execute(script):
                return True
            time.sleep(0.1)
        return False

    def close(self):
        try:
            self._request("DELETE", f"/session/{self.id}", timeout=10)
        except Exception:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
