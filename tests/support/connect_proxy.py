#!/usr/bin/python3
"""HTTP proxy for tests that tunnels CONNECT requests to 127.0.0.1 (standard library only).

Binds a free port on 127.0.0.1 and prints it alone on its first line. With --auth USER:PASSWORD
every CONNECT must carry those credentials (Basic); one without them, or with others, gets
407 and a Basic challenge on the same connection. Other methods and other target hosts get
403. Each request is recorded as one JSON line on standard output:

  {"event": "connect", "target": "127.0.0.1:4431", "user": "ana" or null, "accepted": true}
"""
import argparse
import base64
import json
import select
import socket
import socketserver
import sys
import threading

LOCK = threading.Lock()
MAX_HEAD = 64 * 1024


def record(entry):
    with LOCK:
        sys.stdout.write(json.dumps(entry) + "\n")
        sys.stdout.flush()


def read_head(sock, pending):
    """The bytes up to the blank line ending a request head, and what followed them."""
    data = pending
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD:
            return None, b""
        chunk = sock.recv(4096)
        if not chunk:
            return None, b""
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def credentials(headers):
    value = headers.get("proxy-authorization", "")
    if not value.lower().startswith("basic "):
        return None
    try:
        return base64.b64decode(value[6:].strip()).decode("utf-8")
    except ValueError:
        return None


def pipe(a, b):
    sockets = [a, b]
    while True:
        ready, _, _ = select.select(sockets, [], [], 60)
        if not ready:
            return
        for s in ready:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        pending = b""
        while True:
            head, pending = read_head(client, pending)
            if head is None:
                return
            lines = head.split("\r\n")
            parts = lines[0].split(" ")
            headers = {}
            for line in lines[1:]:
                if ":" in line:
                    k, v = line.split(":", 1)
                    headers[k.strip().lower()] = v.strip()
            length = int(headers.get("content-length", "0") or "0")
            while len(pending) < length:
                chunk = client.recv(4096)
                if not chunk:
                    return
                pending += chunk
            pending = pending[length:]
            method = parts[0] if parts else ""
            target = parts[1] if len(parts) > 1 else ""
            given = credentials(headers)
            host, _, port = target.rpartition(":")
            if method != "CONNECT" or host != "127.0.0.1" or not port.isdigit():
                record({"event": "refused", "method": method, "target": target})
                client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
                               b"Connection: close\r\n\r\n")
                return
            accepted = self.server.auth is None or given == self.server.auth
            record({"event": "connect", "target": target,
                    "user": given.split(":", 1)[0] if given else None, "accepted": accepted})
            if not accepted:
                client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                               b"Proxy-Authenticate: Basic realm=\"teste\"\r\n"
                               b"Content-Length: 0\r\n\r\n")
                continue
            try:
                upstream = socket.create_connection((host, int(port)), timeout=10)
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                upstream.settimeout(None)
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if pending:
                    upstream.sendall(pending)
                try:
                    pipe(client, upstream)
                except OSError:
                    pass
            return


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--auth", help="USER:PASSWORD the proxy asks for")
    args = p.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.auth = args.auth
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
