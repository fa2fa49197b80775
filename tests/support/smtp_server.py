#!/usr/bin/python3
"""SMTP server for tests: binds a free port on 127.0.0.1 and prints it on its first line.

Each message received is saved as <dir>/<n>.eml (the bytes after un-dot-stuffing) beside
<dir>/<n>.json (MAIL FROM with its parameters, every RCPT TO, login, TLS).

Usage: smtp_server.py --dir DIR [--tls none|implicit|starttls] [--cert PEM --key PEM]
                      [--auth USER:PASSWORD] [--auth-line TEXT] [--refuse COMMAND:N ...]
--refuse answers 451 to the first N uses of the command (EHLO, AUTH, MAIL, RCPT, DATA, QUIT);
MESSAGE:N refuses the first N messages, after their data, with 451.
With --auth every message needs a login; AUTH is offered without TLS too, a wrong password gets
535, and every login tried (right or wrong) is written as a line of <dir>/logins.txt.
--auth-line replaces the EHLO line that offers the methods ("AUTH LOGIN PLAIN") by TEXT, as
servers that write it otherwise do ("AUTH=LOGIN", "auth plain").
"""
import argparse
import asyncio
import json
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--tls", choices=["none", "implicit", "starttls"], default="none")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--auth")
    p.add_argument("--auth-line")
    p.add_argument("--refuse", action="append", default=[])
    return p.parse_args()


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if Refusing.refusals.get("MESSAGE", 0) > 0:
            Refusing.refusals["MESSAGE"] -= 1
            return "451 4.3.0 Message refused for the test"
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({
                "mail_from": envelope.mail_from,
                "mail_options": envelope.mail_options,
                "rcpt_tos": envelope.rcpt_tos,
                "login": session.auth_data.login.decode()
                         if isinstance(session.auth_data, LoginPassword) else None,
                "tls": bool(session.ssl),
            }, f)
        # The message appears whole or not at all for a test that polls the folder.
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 2.0.0 Saved"


class Refusing(SMTP):
    """Answers 451 to the first N uses of the commands named in `refusals`."""

    refusals = {}
    auth_line = None

    async def push(self, status):
        if self.auth_line is not None and isinstance(status, str) and status.startswith("250-AUTH "):
            status = "250-" + self.auth_line
        await super().push(status)

    async def _refused(self, command):
        if self.refusals.get(command, 0) > 0:
            self.refusals[command] -= 1
            await self.push("451 4.3.0 Refused for the test")
            return True
        return False

    async def smtp_EHLO(self, arg):
        if not await self._refused("EHLO"):
            await super().smtp_EHLO(arg)

    async def smtp_AUTH(self, arg):
        if not await self._refused("AUTH"):
            await super().smtp_AUTH(arg)

    async def smtp_MAIL(self, arg):
        if not await self._refused("MAIL"):
            await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        if not await self._refused("RCPT"):
            await super().smtp_RCPT(arg)

    async def smtp_DATA(self, arg):
        if not await self._refused("DATA"):
            await super().smtp_DATA(arg)

    async def smtp_QUIT(self, arg):
        if not await self._refused("QUIT"):
            await super().smtp_QUIT(arg)


def main():
    warnings.simplefilter("ignore")  # AUTH without TLS is wanted here
    args = parse_args()
    refusals = {}
    for item in args.refuse:
        command, count = item.split(":")
        refusals[command.upper()] = int(count)
    Refusing.refusals = refusals
    Refusing.auth_line = args.auth_line

    context = None
    if args.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    authenticator = None
    if args.auth:
        user, password = args.auth.split(":", 1)

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
                  and auth_data.password.decode() == password)
            login = auth_data.login if isinstance(auth_data, LoginPassword) else b"?"
            with open(os.path.join(args.dir, "logins.txt"), "ab") as f:
                f.write(login + b"\n")
            if ok:
                return AuthResult(success=True, auth_data=auth_data)
            # Left to the server, which answers 535 as a real one does.
            return AuthResult(success=False, handled=False)

    recorder = Recorder(args.dir)

    def factory():
        return Refusing(
            recorder,
            hostname="smtp.test",
            tls_context=context if args.tls == "starttls" else None,
            authenticator=authenticator,
            auth_required=bool(args.auth),
            auth_require_tls=False,
        )

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            factory, "127.0.0.1", 0, ssl=context if args.tls == "implicit" else None)
        print(server.sockets[0].getsockname()[1], flush=True)
        async with server:
            await server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    sys.exit(main())
