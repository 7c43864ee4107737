#!/usr/bin/python3
"""SMTP server of the mail test bed (aiosmtpd): STARTTLS on one port,
implicit TLS on another, AUTH PLAIN/LOGIN against a users file. Every
accepted message is recorded as one JSON line and delivered over LMTP into
the test Dovecot. Prints "ready" once both ports accept connections and runs
until SIGTERM or until its standard input closes."""

import argparse
import base64
import json
import signal
import smtplib
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--tls-port", type=int, required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--users", required=True, help="file of user:password lines")
    ap.add_argument("--envelopes", required=True, help="JSON lines file to append to")
    ap.add_argument("--lmtp-port", type=int, required=True)
    ap.add_argument("--auth-required", action="store_true")
    ap.add_argument("--size-limit", type=int, default=None, help="SIZE announced and enforced (aiosmtpd's default otherwise)")
    args = ap.parse_args()

    users = {}
    with open(args.users, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if ":" in line:
                name, password = line.split(":", 1)
                users[name] = password

    lock = threading.Lock()

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode("utf-8", "replace")
        password = auth_data.password.decode("utf-8", "replace")
        name = login.split("@", 1)[0].lower()
        ok = users.get(name) == password
        return AuthResult(success=ok, handled=False, auth_data=login if ok else None)

    class Handler:
        def __init__(self, implicit_tls):
            self.implicit_tls = implicit_tls

        async def handle_DATA(self, server, session, envelope):
            data = envelope.original_content or envelope.content
            if isinstance(data, str):
                data = data.encode("utf-8", "surrogateescape")
            record = {
                "from": envelope.mail_from,
                "to": list(envelope.rcpt_tos),
                "data": base64.b64encode(data).decode("ascii"),
                "login": session.auth_data if isinstance(session.auth_data, str) else None,
                "tls": self.implicit_tls or server._tls_protocol is not None,
            }
            try:
                with smtplib.LMTP(args.host, args.lmtp_port, timeout=10) as lmtp:
                    lmtp.sendmail(envelope.mail_from, envelope.rcpt_tos, data)
                record["delivered"] = True
            except Exception as e:  # recorded, and the client hears a temporary failure
                record["delivered"] = False
                record["error"] = str(e)
            with lock, open(args.envelopes, "a", encoding="utf-8") as f:
                f.write(json.dumps(record) + "\n")
            if not record["delivered"]:
                return "451 4.3.0 delivery into the mailbox failed"
            return "250 2.0.0 OK"

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)

    common = dict(
        authenticator=authenticator,
        auth_required=args.auth_required,
        hostname="localhost",
    )
    if args.size_limit is not None:
        common["data_size_limit"] = args.size_limit

    class Plain(Controller):
        def factory(self):
            return SMTP(self.handler, tls_context=context, require_starttls=False, auth_require_tls=True, **common)

    class Implicit(Controller):
        def factory(self):
            # The whole session is in TLS, which the server's own check
            # (STARTTLS only) does not see.
            return SMTP(self.handler, auth_require_tls=False, **common)

    plain = Plain(Handler(False), hostname=args.host, port=args.port)
    implicit = Implicit(Handler(True), hostname=args.host, port=args.tls_port, ssl_context=context)
    plain.start()
    implicit.start()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except Exception:
            pass
        stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    print("ready", flush=True)
    stop.wait()
    implicit.stop()
    plain.stop()


if __name__ == "__main__":
    main()
