#!/usr/bin/python3
"""An SMTP server for the alert tests (Debian's python3-aiosmtpd): TLS by
STARTTLS or from the first byte, and a login that one user and password pass.

    smtp_receiver.py PORT RECORD starttls|tls CERT KEY USER PASSWORD

Each accepted message is appended to RECORD as one JSON line, as Python's
own mail parser reads it: {"from", "to": [...], "login", "headers": {name:
decoded value}, "date_ok", "body"}. Runs until it is terminated.
"""
import email
import email.policy
import json
import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

port, record, mode, cert, key, user, password = sys.argv[1:8]


class Handler:
    async def handle_DATA(self, server, session, envelope):
        message = email.message_from_bytes(envelope.original_content,
                                           policy=email.policy.default)
        with open(record, "a", encoding="utf-8") as f:
            f.write(json.dumps({"from": envelope.mail_from,
                                "to": envelope.rcpt_tos,
                                "login": session.auth_data.login.decode(),
                                "headers": {k: str(v) for k, v in message.items()},
                                "date_ok": message["date"].datetime is not None,
                                "body": message.get_content()}) + "\n")
        return "250 2.0.0 Ok: queued as 4711"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == user.encode() and auth_data.password == password.encode()
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
options = dict(hostname="127.0.0.1", port=int(port), authenticator=authenticator,
               auth_required=True, auth_require_tls=True)
if mode == "tls":
    # aiosmtpd counts only STARTTLS as TLS for auth_require_tls; here the
    # connection is TLS from its first byte, so the login is safe anyway.
    options.update(ssl_context=context, auth_require_tls=False)
else:
    options.update(tls_context=context, require_starttls=True)
# Blocked before the server's thread starts, so that only sigwait takes them.
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
controller = Controller(Handler(), **options)
controller.start()
signal.sigwait({signal.SIGTERM, signal.SIGINT})
controller.stop()
