#!/usr/bin/env python3
"""Sits between the client and a language server, passing every byte on unchanged, and logs
when each document version goes to the server and when the server publishes diagnostics:
one JSON line per event, with time.monotonic() (the same clock in every process).
  wire_tap.py <log file> <server program> [server args...]"""
import json
import os
import subprocess
import sys
import threading
import time

log_path, program, args = sys.argv[1], sys.argv[2], sys.argv[3:]
log_lock = threading.Lock()


def log(event):
    event["t"] = time.monotonic()
    with log_lock, open(log_path, "a") as f:
        f.write(json.dumps(event) + "\n")


class Frames:
    """Splits a byte stream into LSP messages as it passes."""

    def __init__(self, on_message):
        self.buf = b""
        self.on_message = on_message

    def feed(self, data):
        self.buf += data
        while True:
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                return
            length = 0
            for line in self.buf[:end].split(b"\r\n"):
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            if len(self.buf) < end + 4 + length:
                return
            body = self.buf[end + 4:end + 4 + length]
            self.buf = self.buf[end + 4 + length:]
            try:
                self.on_message(json.loads(body))
            except ValueError:
                pass


def from_client(m):
    method = m.get("method")
    if method in ("textDocument/didOpen", "textDocument/didChange"):
        doc = m["params"]["textDocument"]
        log({"dir": "sent", "uri": doc["uri"], "version": doc.get("version")})


def from_server(m):
    if m.get("method") == "textDocument/publishDiagnostics":
        p = m["params"]
        log({"dir": "published", "uri": p["uri"], "version": p.get("version"), "count": len(p.get("diagnostics", []))})


server = subprocess.Popen([program] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)


def pump(src, dst, frames):
    while True:
        data = os.read(src.fileno(), 65536)
        if not data:
            try:
                dst.close()
            except OSError:
                pass
            return
        dst.write(data)
        dst.flush()
        frames.feed(data)


up = threading.Thread(target=pump, args=(sys.stdin.buffer, server.stdin, Frames(from_client)), daemon=True)
up.start()
pump(server.stdout, sys.stdout.buffer, Frames(from_server))
server.wait()
