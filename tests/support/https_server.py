#!/usr/bin/python3
"""HTTPS server for tests (standard library only).

Binds a free port on 127.0.0.1, prints it alone on its first line, then prints one JSON object
per line for every request it reads (and for every failed TLS handshake), flushed at once:

  {"event": "request", "n": 1, "method": "POST", "path": "/ws?x=1",
   "headers": [["Host", "127.0.0.1:4431"], ...], "body_hex": "3c...", "body_size": 12,
   "tls_version": "TLSv1.3", "client_cert": {"subject": "CN=...,O=...", "serial": "1200AB",
   "issuer": "CN=...", "sha256": "..."} or null}
  {"event": "tls_error", "error": "..."}

The same lines also go to --log FILE when given. TLS 1.2 and later only; by default the client
must present a certificate issued by --ca (--client-cert optional|none relaxes that); --plain
serves HTTP without TLS.

Answers are scripted by --respond JSON (repeatable): the n-th request gets the n-th answer, the
last one repeats; without any, every request gets 200 and an empty SOAP envelope. An answer is
an object with the keys
  status (200), content_type ("application/soap+xml; charset=utf-8"), body (text, UTF-8),
  body_hex (bytes), body_size (that many "x" bytes), echo (true: the request body back),
  headers ([[name, value], ...]), delay (seconds before answering),
  drop (true: close without answering), truncate (send the headers and this many body bytes of
  a longer announced body, then close), chunked (true: chunked transfer coding, no length).

Extending it: another program imports this module and plugs in its own request handler, so
that every simulator shares this one listener and its recording:

    import https_server

    def handle(request):               # an https_server.Request
        if request.path != "/ws":
            return None                # None: the scripted answer (--respond) instead
        return https_server.Response(status=200, body=b"<soap/>")

    parser = https_server.argument_parser("my simulator")
    parser.add_argument("--my-option")  # options of its own
    args = parser.parse_args()
    https_server.serve(handle, args)   # never returns; stopped by a signal

From a C++ test, HttpsServerOptions::program names such a script: tests/support is then on its
import path, and it receives the options above (and HttpsServerOptions::extraArgs).

A handler runs on the connection's thread (one thread per connection); it must guard state
it shares between requests. An exception in it answers 500 with the exception's text.
"""
import argparse
import binascii
import hashlib
import http.server
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time

__all__ = ["Request", "Response", "argument_parser", "serve"]

MAX_BODY = 64 * 1024 * 1024


class Request:
    """One request as read: method, path (query included), headers as (name, value) pairs in
    the order sent, body bytes, tls_version (None over plain HTTP) and client_cert (a dict, or
    None when the client sent none)."""

    def __init__(self, method, path, headers, body, tls_version, client_cert):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body
        self.tls_version = tls_version
        self.client_cert = client_cert

    def header(self, name, default=None):
        """The first header of that name (compared without case)."""
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return default


class Response:
    """An answer. body is bytes (text is sent as UTF-8)."""

    def __init__(self, status=200, body=b"", content_type="application/soap+xml; charset=utf-8",
                 headers=None, delay=0.0, drop=False, truncate=None, chunked=False):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = headers or []
        self.delay = delay
        self.drop = drop
        self.truncate = truncate
        self.chunked = chunked

    @staticmethod
    def from_script(spec, request):
        """The answer that one --respond object describes, for this request."""
        if "body_hex" in spec:
            body = binascii.unhexlify(spec["body_hex"])
        elif "body_size" in spec:
            body = b"x" * int(spec["body_size"])
        elif spec.get("echo"):
            body = request.body
        else:
            body = spec.get("body", "").encode("utf-8")
        return Response(status=int(spec.get("status", 200)), body=body,
                        content_type=spec.get("content_type",
                                              "application/soap+xml; charset=utf-8"),
                        headers=[tuple(h) for h in spec.get("headers", [])],
                        delay=float(spec.get("delay", 0)), drop=bool(spec.get("drop", False)),
                        truncate=spec.get("truncate"), chunked=bool(spec.get("chunked")))


DEFAULT_ANSWER = {"body": '<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
                          'xmlns:soap="http://www.w3.org/2003/05/soap-envelope">'
                          '<soap:Body/></soap:Envelope>'}


def argument_parser(description=None):
    p = argparse.ArgumentParser(description=description or "HTTPS server for tests")
    p.add_argument("--cert", help="server certificate (PEM)")
    p.add_argument("--key", help="server key (PEM)")
    p.add_argument("--ca", help="CA that issued the client certificates (PEM)")
    p.add_argument("--client-cert", choices=["required", "optional", "none"], default="required")
    p.add_argument("--plain", action="store_true", help="HTTP without TLS")
    p.add_argument("--respond", action="append", default=[], type=json.loads,
                   help="scripted answer (JSON); repeatable, used in order, the last repeats")
    p.add_argument("--log", help="also append the JSON lines to this file")
    return p


class _Recorder:
    def __init__(self, log_path):
        self.lock = threading.Lock()
        self.log = open(log_path, "a", encoding="utf-8") if log_path else None
        self.count = 0

    def next_number(self):
        with self.lock:
            self.count += 1
            return self.count

    def write(self, record):
        line = json.dumps(record, ensure_ascii=True) + "\n"
        with self.lock:
            sys.stdout.write(line)
            sys.stdout.flush()
            if self.log:
                self.log.write(line)
                self.log.flush()


def _name_text(name):
    return ",".join("=".join(pair) for rdn in name for pair in rdn)


def _client_cert(sock):
    if not isinstance(sock, ssl.SSLSocket):
        return None
    der = sock.getpeercert(binary_form=True)
    if not der:
        return None
    info = sock.getpeercert() or {}
    return {"subject": _name_text(info.get("subject", ())),
            "issuer": _name_text(info.get("issuer", ())),
            "serial": info.get("serialNumber", ""),
            "sha256": hashlib.sha256(der).hexdigest()}


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestHTTPS/1.0"

    def log_message(self, fmt, *args):  # stdout carries the records; stay quiet
        pass

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = bytearray()
            while True:
                size = int(self.rfile.readline(100).split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1000).strip():
                        pass
                    return bytes(body)
                if len(body) + size > MAX_BODY:
                    raise ValueError("body too large")
                body += self.rfile.read(size)
                self.rfile.readline(10)
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length < 0 or length > MAX_BODY:
            raise ValueError("bad Content-Length")
        return self.rfile.read(length)

    def _serve(self):
        body = self._read_body()
        sock = self.connection
        request = Request(self.command, self.path, list(self.headers.items()), body,
                          sock.version() if isinstance(sock, ssl.SSLSocket) else None,
                          _client_cert(sock))
        n = self.server.recorder.next_number()
        self.server.recorder.write({
            "event": "request", "n": n, "method": request.method, "path": request.path,
            "headers": [[k, v] for k, v in request.headers],
            "body_hex": binascii.hexlify(body).decode(), "body_size": len(body),
            "tls_version": request.tls_version, "client_cert": request.client_cert})
        try:
            answer = self.server.handler(request) if self.server.handler else None
            if answer is None:
                script = self.server.script
                spec = script[min(n, len(script)) - 1] if script else DEFAULT_ANSWER
                answer = Response.from_script(spec, request)
        except Exception as e:  # the simulator's fault: tell the client, keep serving
            answer = Response(status=500, body=("handler failed: %s" % e), content_type="text/plain")
        if answer.delay:
            time.sleep(answer.delay)
        if answer.drop:
            self.close_connection = True
            return
        self.send_response(answer.status)
        self.send_header("Content-Type", answer.content_type)
        for k, v in answer.headers:
            self.send_header(k, v)
        if answer.chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(answer.body), 65536):
                piece = answer.body[i:i + 65536]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(answer.body)))
        if answer.truncate is not None:
            self.send_header("Connection", "close")
        self.end_headers()
        if answer.truncate is not None:
            self.wfile.write(answer.body[:int(answer.truncate)])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(answer.body)

    do_POST = do_GET = do_PUT = _serve


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def finish_request(self, request, client_address):
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.recorder.write({"event": "tls_error", "error": str(e)})
                return
        try:
            self.RequestHandlerClass(request, client_address, self)
        except (ssl.SSLError, OSError, ValueError) as e:
            self.recorder.write({"event": "connection_error", "error": str(e)})

    def shutdown_request(self, request):
        try:
            request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        request.close()

    def handle_error(self, request, client_address):
        pass


def _tls_context(args):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(args.cert, args.key)
    if args.client_cert != "none":
        ctx.verify_mode = ssl.CERT_REQUIRED if args.client_cert == "required" else ssl.CERT_OPTIONAL
        ctx.load_verify_locations(args.ca)
    return ctx


def serve(handler, args):
    """Listens on 127.0.0.1 with the options of argument_parser(), prints the port and serves
    until the process is stopped. handler(request) returns a Response, or None for the scripted
    answer; handler may itself be None."""
    server = _Server(("127.0.0.1", 0), _Handler)
    server.handler = handler
    server.script = args.respond
    server.recorder = _Recorder(args.log)
    server.tls = None if args.plain else _tls_context(args)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    serve(None, argument_parser().parse_args())
