"""Reads and drives the page of a running web view through WebKit's own remote inspector.

WebKitGTK serves its inspector over HTTP + WebSocket when the process starts with
WEBKIT_INSPECTOR_HTTP_SERVER=host:port; the program under test contains nothing for it. Only
reads (and, in benchmarks, timing hooks) go through here: every user action is real X input.
"""

import base64
import json
import os
import re
import socket
import struct
import time
import urllib.request


class InspectorError(RuntimeError):
    pass


class _WebSocket:
    """Just enough of RFC 6455 for a loopback text-message client."""

    def __init__(self, host, port, path, timeout):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        req = (f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(req.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise InspectorError("inspector closed the connection during the handshake")
            head += chunk
        status, _, rest = head.partition(b"\r\n\r\n")
        if b" 101 " not in status.split(b"\r\n")[0]:
            raise InspectorError(f"inspector refused the WebSocket: {status[:200]!r}")
        self.buf = rest

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise InspectorError("inspector connection closed")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def send(self, text):
        data = text.encode()
        n = len(data)
        if n < 126:
            head = struct.pack("!BB", 0x81, 0x80 | n)
        elif n < 65536:
            head = struct.pack("!BBH", 0x81, 0x80 | 126, n)
        else:
            head = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i & 3] for i, b in enumerate(data)) if n < 4096 else _mask_fast(data, mask)
        self.sock.sendall(head + mask + masked)

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._read(8))[0]
            mask = self._read(4) if b1 & 0x80 else None
            payload = self._read(n)
            if mask:
                payload = _mask_fast(payload, mask)
            op = b0 & 0x0F
            if op == 0x8:
                raise InspectorError("inspector closed the connection")
            if op == 0x9:  # ping
                continue
            message += payload
            if b0 & 0x80:
                return message.decode()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def _mask_fast(data, mask):
    n = len(data)
    key = (mask * (n // 4 + 1))[:n]
    return (int.from_bytes(data, "little") ^ int.from_bytes(key, "little")).to_bytes(n, "little")


class Inspector:
    """One connection to the main page of the web view at host:port."""

    def __init__(self, host, port, timeout=20.0):
        self.host, self.port, self.timeout = host, port, timeout
        self.ws = None
        self.target = None
        self.next_id = 1

    @staticmethod
    def list_sockets(host, port):
        with urllib.request.urlopen(f"http://{host}:{port}/", timeout=5) as r:
            page = r.read().decode("utf-8", "replace")
        return re.findall(r"(/socket/\d+/\d+/WebPage)", page)

    def connect(self, deadline_s=30.0):
        end = time.monotonic() + deadline_s
        last = None
        while time.monotonic() < end:
            try:
                paths = self.list_sockets(self.host, self.port)
                if paths:
                    self.ws = _WebSocket(self.host, self.port, paths[0], self.timeout)
                    self._await_target(end)
                    return self
            except (OSError, InspectorError) as e:
                last = e
            time.sleep(0.2)
        raise InspectorError(f"no inspectable page on {self.host}:{self.port} ({last})")

    def _await_target(self, end):
        self.ws.sock.settimeout(max(0.1, end - time.monotonic()))
        while self.target is None:
            msg = json.loads(self.ws.recv())
            if msg.get("method") == "Target.targetCreated":
                info = msg["params"]["targetInfo"]
                if info.get("type") == "page":
                    self.target = info["targetId"]
        self.ws.sock.settimeout(self.timeout)

    def call(self, method, params=None, timeout=None):
        """Sends one protocol command to the page target and returns its result."""
        inner_id = self.next_id
        self.next_id += 1
        inner = json.dumps({"id": inner_id, "method": method, "params": params or {}})
        outer = {"id": self.next_id, "method": "Target.sendMessageToTarget",
                 "params": {"targetId": self.target, "message": inner}}
        self.next_id += 1
        self.ws.send(json.dumps(outer))
        self.ws.sock.settimeout(timeout or self.timeout)
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("method") != "Target.dispatchMessageFromTarget":
                if "error" in msg:
                    raise InspectorError(f"{method}: {msg['error']}")
                continue
            reply = json.loads(msg["params"]["message"])
            if reply.get("id") != inner_id:
                continue
            if "error" in reply:
                raise InspectorError(f"{method}: {reply['error']}")
            return reply["result"]

    def eval(self, expression, timeout=None, await_promise=False):
        """Evaluates a JS expression in the page and returns its value (JSON-serialisable)."""
        params = {"expression": expression, "returnByValue": True}
        result = self.call("Runtime.evaluate", params, timeout)
        if result.get("wasThrown"):
            raise InspectorError(f"page threw: {result['result'].get('description')}")
        value = result["result"]
        if await_promise and value.get("type") == "object" and value.get("subtype") == "promise":
            raise InspectorError("promise returned; use eval_async")
        return value.get("value")

    def eval_async(self, expression, timeout=60.0):
        """Evaluates an expression yielding a promise; polls for its settled value."""
        slot = f"__e2e_{self.next_id}"
        self.eval(f"(window.{slot} = {{done: false}}, Promise.resolve({expression}).then("
                  f"v => window.{slot} = {{done: true, value: v}}, "
                  f"e => window.{slot} = {{done: true, error: String(e)}}), 0)")
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            state = self.eval(f"window.{slot}")
            if state and state.get("done"):
                self.eval(f"delete window.{slot}")
                if "error" in state:
                    raise InspectorError(f"page promise rejected: {state['error']}")
                return state.get("value")
            time.sleep(0.05)
        raise InspectorError(f"page promise did not settle within {timeout}s: {expression[:80]}")

    def wait_for(self, expression, timeout=20.0, interval=0.05, what=None):
        """Polls a JS expression until it is truthy; returns its value."""
        end = time.monotonic() + timeout
        value = None
        while time.monotonic() < end:
            value = self.eval(expression)
            if value:
                return value
            time.sleep(interval)
        raise InspectorError(f"timed out after {timeout}s waiting for {what or expression} (last: {value!r})")

    def close(self):
        if self.ws:
            self.ws.close()
            self.ws = None
