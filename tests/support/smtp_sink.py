"""Local SMTP server for tests: accepts every mail and writes it to a folder.

Run with Debian's /usr/bin/python3 (it has the aiosmtpd package):

    smtp_sink.py --port P --dir D [--mode plain|starttls|tls --cert C --key K]
                 [--user U --password W]

Each mail becomes D/msg-NNNN.meta (envelope and session facts, one
"name: value" per line) and then D/msg-NNNN.eml (the data as received, after
dot-unstuffing). Every AUTH attempt appends a line to D/auth.log. The file
D/ready appears once the server accepts connections.
"""

import argparse
import os
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--dir", required=True)
parser.add_argument("--mode", choices=["plain", "starttls", "tls"], default="plain")
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--user", default="")
parser.add_argument("--password", default="")
args = parser.parse_args()

lock = threading.Lock()
count = 0


def on_tls(server, session):
    return (args.mode == "tls" or session.ssl is not None
            or getattr(server, "_tls_protocol", None) is not None)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login.decode() == args.user
          and auth_data.password.decode() == args.password)
    login = auth_data.login.decode() if isinstance(auth_data, LoginPassword) else ""
    with open(os.path.join(args.dir, "auth.log"), "a") as f:
        f.write("%s %s tls=%s ok=%s\n" % (mechanism, login, on_tls(server, session), ok))
    return AuthResult(success=ok, handled=False, auth_data=login)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        global count
        with lock:
            count += 1
            n = count
        base = os.path.join(args.dir, "msg-%04d" % n)
        with open(base + ".meta", "w") as f:
            f.write("mail_from: %s\n" % envelope.mail_from)
            for rcpt in envelope.rcpt_tos:
                f.write("rcpt_to: %s\n" % rcpt)
            f.write("auth: %s\n" % (session.auth_data or ""))
            f.write("tls: %s\n" % ("yes" if on_tls(server, session) else "no"))
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 Message accepted"


context = None
if args.mode != "plain":
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)

kwargs = dict(hostname="127.0.0.1", port=args.port, server_hostname="localhost",
              authenticator=authenticator, auth_require_tls=False)
if args.mode == "starttls":
    kwargs["tls_context"] = context
elif args.mode == "tls":
    kwargs["ssl_context"] = context

controller = Controller(Handler(), **kwargs)
controller.start()
with open(os.path.join(args.dir, "ready"), "w") as f:
    f.write("%d\n" % args.port)

stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
signal.signal(signal.SIGINT, lambda *_: stop.set())
stop.wait()
controller.stop()
