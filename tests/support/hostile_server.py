#!/usr/bin/python3
"""A hostile server for tests (standard library only): it plays a broken or malicious peer with
scripted byte timing, so that clients can be shown to end within their time-out and to say what
happened.

Binds a free port on 127.0.0.1 and prints it alone on its first line. Every connection is
served the same way, chosen by --mode:

  HTTP, under TLS with --cert/--key (plain HTTP without them); the request (headers and a body
  of Content-Length bytes) is read first:
    body-trickle     200 with "Content-Length: 1000000", then one body byte every --interval s
    header-trickle   the status line, then one header byte every --interval s
    stall-handshake  accepts the TCP connection and never answers the TLS handshake
    huge-header      a header line of --size bytes (default 100 MB), sent as fast as read
    many-headers     short header lines, --size bytes of them (default 100 MB), sent as fast
                     as read
    big-body         200 with a chunked body of --size bytes (default 70 MiB)
    no-status        an answer without a status line (a bare SOAP text), then closes
  SMTP (plain TCP):
    smtp-silent      accepts and never says a word
    smtp-garbage     greets with a line that is no SMTP reply
    smtp-not-tls     answers a TLS client with plain text (an SMTP greeting)
    smtp-busy        greets, answers the client's first command with 421 and closes
    smtp-cut-data    accepts every command, answers DATA with 354 and closes once the message
                     begins to arrive
    smtp-slow-data   accepts every command and takes the message after DATA a slow link's way,
                     --size bytes (default 16 KiB) every --interval s, with a small receive
                     buffer; answers "250 taken N bytes" (N: the bytes after the 354, the final
                     "." line included); under TLS from the first byte with --cert/--key
    smtp-script      answers as --script says: a JSON object of replies by command verb
                     ("EHLO", "RCPT", ...; "GREETING" for the first words, "DOT" for the end
                     of a message, "AUTHDATA" for a line answering a 334 reply), each a list
                     of raw replies for the verb's uses in turn on one connection (the last
                     one repeats). A verb not named gets "250 ok", but GREETING 220, DATA
                     354, STARTTLS 220 and QUIT 221. A reply "CLOSE" closes the connection
                     without a word; one ending in "CLOSE" closes after the text before it.
                     "ENCODING" names the charset of the replies (UTF-8 when not named);
                     "SPLIT": true sends every reply one byte per TCP segment; "DELAY", an
                     object of seconds by verb, holds each reply to that verb so long before
                     it goes (a slow server that still answers in time); "EARLY" is a reply
                     sent as soon as a message begins to arrive, after which the connection
                     closes unread (a server refusing a message under way). A 220 reply to
                     STARTTLS starts TLS with --cert/--key. Each command line is appended to
                     <--dir>/commands.txt before it is answered ("TLS " in front under TLS),
                     each message taken is kept as <--dir>/<n>.eml, un-dot-stuffed and
                     numbered across connections; without --dir nothing is written

A connection is served for at most --limit seconds (default 120); the process runs until it is
stopped by a signal.
"""
import argparse
import itertools
import json
import os
import socket
import ssl
import sys
import threading
import time


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk or len(data) > (1 << 20):
            return False
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return False
        rest += chunk
    return True


def trickle(conn, data, interval, until):
    for i in range(len(data)):
        if time.monotonic() > until:
            return
        conn.sendall(data[i:i + 1])
        time.sleep(interval)


def stream(conn, head, piece, total, tail, until):
    conn.sendall(head)
    sent = 0
    while sent < total and time.monotonic() < until:
        n = min(len(piece), total - sent)
        conn.sendall(piece[:n])
        sent += n
    conn.sendall(tail)


DEFAULT_REPLIES = {"GREETING": "220 script.example ESMTP\r\n", "DATA": "354 go ahead\r\n",
                   "STARTTLS": "220 go ahead\r\n",
                   "QUIT": "221 bye\r\nCLOSE"}


MESSAGES = itertools.count(1)  # numbers the messages of every connection


def serve_script(conn, args, context, until):
    script = json.loads(args.script)
    uses = {}
    tls = False

    def reply(verb):
        replies = script.get(verb, [DEFAULT_REPLIES.get(verb, "250 ok\r\n")])
        n = uses.get(verb, 0)
        uses[verb] = n + 1
        text = replies[min(n, len(replies) - 1)]
        close = text.endswith("CLOSE")
        if close:
            text = text[:-len("CLOSE")]
        data = text.encode(script.get("ENCODING", "utf-8"))
        time.sleep(script.get("DELAY", {}).get(verb, 0))
        if script.get("SPLIT"):
            for i in range(len(data)):
                conn.sendall(data[i:i + 1])
                time.sleep(0.002)
        else:
            conn.sendall(data)
        return text, close

    def log(line):
        if args.dir is None:
            return
        with open(os.path.join(args.dir, "commands.txt"), "ab") as f:
            f.write((b"TLS " if tls else b"") + line + b"\n")

    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    conn.settimeout(30.0)
    if reply("GREETING")[1]:
        return
    data = b""
    challenged = False
    while time.monotonic() < until:
        while b"\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        line, _, data = data.partition(b"\n")
        line = line.rstrip(b"\r")
        log(line)
        verb = line.split(b" ", 1)[0].split(b":", 1)[0].upper().decode("ascii", "replace")
        if challenged:
            verb = "AUTHDATA"
        if verb == "DATA":
            text, close = reply("DATA")
            if close or not text.startswith("354"):
                if close:
                    return
                continue
            if "EARLY" in script:
                # Refuses the message under way: answers once its first bytes are in and closes
                # without reading the rest.
                if not data:
                    conn.recv(65536)
                reply("EARLY")
                return
            while b"\r\n.\r\n" not in b"\r\n" + data:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    return
                data += chunk
            body, _, data = (b"\r\n" + data).partition(b"\r\n.\r\n")
            body = body[2:] + b"\r\n" if body else b""
            count = next(MESSAGES)
            message = b"\r\n".join(l[1:] if l.startswith(b".") else l
                                     for l in body.split(b"\r\n"))
            if args.dir is not None:
                with open(os.path.join(args.dir, "%d.eml" % count), "wb") as f:
                    f.write(message)
            log(b"<message>")
            if reply("DOT")[1]:
                return
            continue
        text, close = reply(verb)
        if close:
            return
        challenged = text.startswith("334")
        if verb == "STARTTLS" and text.startswith("220") and context is not None:
            if data:
                return
            conn = context.wrap_socket(conn, server_side=True)
            tls = True


def serve(conn, args, context):
    until = time.monotonic() + args.limit
    mode = args.mode
    try:
        if mode in ("smtp-silent", "stall-handshake"):
            # Holds the connection open without a byte; whatever the client sends is ignored.
            conn.settimeout(1.0)
            while time.monotonic() < until:
                try:
                    if not conn.recv(65536):
                        return
                except socket.timeout:
                    pass
            return
        if mode == "smtp-garbage":
            conn.sendall(b"HELLO THERE, THIS IS NO SMTP\r\n")
            time.sleep(min(args.limit, 5))
            return
        if mode == "smtp-busy":
            conn.sendall(b"220 busy.example ESMTP\r\n")
            conn.settimeout(5.0)
            data = b""
            while b"\n" not in data:
                chunk = conn.recv(1024)
                if not chunk:
                    return
                data += chunk
            conn.sendall(b"421 4.3.2 Too busy, try again later\r\n")
            return
        if mode == "smtp-cut-data":
            conn.sendall(b"220 cut.example ESMTP\r\n")
            conn.settimeout(5.0)
            data = b""
            while True:
                while b"\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                line, _, data = data.partition(b"\n")
                if line.strip().upper() == b"DATA":
                    conn.sendall(b"354 go ahead\r\n")
                    if not data:
                        conn.recv(65536)
                    return
                conn.sendall(b"250 ok\r\n")
        if mode == "smtp-slow-data":
            if context is not None:
                conn = context.wrap_socket(conn, server_side=True)
            conn.settimeout(30.0)
            conn.sendall(b"220 slow.example ESMTP\r\n")
            data = b""
            while time.monotonic() < until:
                while b"\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                line, _, data = data.partition(b"\n")
                command = line.strip().upper()
                if command == b"QUIT":
                    conn.sendall(b"221 bye\r\n")
                    return
                if command != b"DATA":
                    conn.sendall(b"250 ok\r\n")
                    continue
                conn.sendall(b"354 go ahead\r\n")
                taken = len(data)
                tail = data[-5:]
                while tail != b"\r\n.\r\n" and time.monotonic() < until:
                    time.sleep(args.interval)
                    step = 0
                    while step < (args.size or 16384) and tail != b"\r\n.\r\n":
                        chunk = conn.recv((args.size or 16384) - step)
                        if not chunk:
                            return
                        step += len(chunk)
                        tail = (tail + chunk)[-5:]
                    taken += step
                data = b""
                conn.sendall(b"250 taken %d bytes\r\n" % taken)
            return
        if mode == "smtp-script":
            serve_script(conn, args, context, until)
            return
        if mode == "smtp-not-tls":
            conn.sendall(b"220 plain.example ESMTP\r\n")
            time.sleep(min(args.limit, 5))
            return
        if context is not None:
            conn = context.wrap_socket(conn, server_side=True)
        if not read_request(conn):
            return
        if mode == "body-trickle":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n"
                         b"Content-Length: 1000000\r\n\r\n")
            trickle(conn, b"<" * 1000000, args.interval, until)
        elif mode == "header-trickle":
            conn.sendall(b"HTTP/1.1 200 OK\r\n")
            trickle(conn, b"X-Lento: " + b"a" * 100000 + b"\r\n\r\n", args.interval, until)
        elif mode == "huge-header":
            size = args.size or 100 * 1000 * 1000
            stream(conn, b"HTTP/1.1 200 OK\r\nX-Grande: ", b"a" * 65536, size,
                   b"\r\nContent-Length: 0\r\n\r\n", until)
        elif mode == "many-headers":
            size = args.size or 100 * 1000 * 1000
            lines = b"".join(b"X-Muitos-%03d: %s\r\n" % (i, b"a" * 84) for i in range(600))
            stream(conn, b"HTTP/1.1 200 OK\r\n", lines, size - size % 100,
                   b"Content-Length: 0\r\n\r\n", until)
        elif mode == "no-status":
            conn.sendall(b"<retConsStatServCte><cStat>107</cStat></retConsStatServCte>\r\n")
        elif mode == "big-body":
            size = args.size or 70 * 1024 * 1024
            piece = b"%x\r\n" % 65536 + b"x" * 65536 + b"\r\n"
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n"
                         b"Transfer-Encoding: chunked\r\n\r\n")
            sent = 0
            while sent < size and time.monotonic() < until:
                conn.sendall(piece)
                sent += 65536
            conn.sendall(b"0\r\n\r\n")
    except (OSError, ssl.SSLError):
        pass  # the client gave up: that is what the tests expect
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser(description="hostile test server")
    parser.add_argument("--mode", required=True,
                        choices=["body-trickle", "header-trickle", "stall-handshake",
                                 "huge-header", "many-headers", "big-body", "no-status",
                                 "smtp-silent",
                                 "smtp-garbage", "smtp-not-tls", "smtp-busy", "smtp-cut-data",
                                 "smtp-slow-data", "smtp-script"])
    parser.add_argument("--script", default="{}")
    parser.add_argument("--dir")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--interval", type=float, default=1.0)
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--limit", type=float, default=120.0)
    args = parser.parse_args()

    context = None
    if args.cert and args.key:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.cert, args.key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if args.mode == "smtp-slow-data":
        # Set before listening, so that the connections take it and the window stays small.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args, context), daemon=True).start()


if __name__ == "__main__":
    main()
