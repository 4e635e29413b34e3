#!/usr/bin/python3
"""SMTP server for the mail tests: implicit TLS on a loopback port, AUTH LOGIN.

Prints "PORT <n>" once it listens. Writes into --outdir:
  connections.log  one line per accepted TLS connection
  auth.log         one line per login: mechanism, user name, "ok" or "refused"
  mail-NNN.json    one file per accepted mail (envelope, headers and parts as a mail
                   client reads them, and the raw content in Base64)
  data.log         one line per mail whose content has arrived, before it is answered
With --hold FILE the server answers no mail's content until FILE exists: a stalled server.
Stops when its standard input is closed (the test ended or died) or after --lifetime seconds.
"""

import argparse
import asyncio
import base64
import email
import email.policy
import json
import os
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--outdir", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--drop-first", type=int, default=0,
                        help="close this many first connections right after the TLS handshake")
    parser.add_argument("--hold", default="",
                        help="answer no mail's content until this file exists")
    parser.add_argument("--lifetime", type=float, default=120.0)
    return parser.parse_args()


def append_line(path, line):
    with open(path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def write_json(path, value):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False)
    os.replace(temporary, path)


class Handler:
    def __init__(self, outdir, hold):
        self.outdir = outdir
        self.hold = hold
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        append_line(os.path.join(self.outdir, "data.log"), "data")
        while self.hold and not os.path.exists(self.hold):
            await asyncio.sleep(0.05)
        raw = envelope.original_content or b""
        message = email.message_from_bytes(raw, policy=email.policy.default)
        parts = []
        for part in message.walk():
            if part.is_multipart():
                continue
            payload = part.get_payload(decode=True) or b""
            entry = {
                "content_type": part.get_content_type(),
                "charset": part.get_content_charset() or "",
                "filename": part.get_filename() or "",
                "payload": base64.b64encode(payload).decode("ascii"),
            }
            if part.get_content_maintype() == "text":
                entry["text"] = payload.decode(part.get_content_charset() or "ascii",
                                               errors="replace")
            parts.append(entry)
        sender = message["From"]
        self.count += 1
        write_json(os.path.join(self.outdir, "mail-%03d.json" % self.count), {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "authenticated": bool(session.authenticated),
            "subject": str(message["Subject"] or ""),
            "from_name": sender.addresses[0].display_name if sender else "",
            "from_address": sender.addresses[0].addr_spec if sender else "",
            "to": str(message["To"] or ""),
            "content_type": message.get_content_type(),
            "parts": parts,
            "raw": base64.b64encode(raw).decode("ascii"),
        })
        return "250 Message accepted for delivery"


class Authenticator:
    def __init__(self, outdir, user, password):
        self.path = os.path.join(outdir, "auth.log")
        self.user = user.encode("utf-8")
        self.password = password.encode("utf-8")

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        login = auth_data.login.decode("utf-8", "replace") if isinstance(
            auth_data, LoginPassword) else ""
        append_line(self.path, "%s %s %s" % (mechanism, login, "ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False)


class Dropper(asyncio.Protocol):
    def connection_made(self, transport):
        transport.close()


def main():
    args = parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Handler(args.outdir, args.hold)
    authenticator = Authenticator(args.outdir, args.user, args.password)
    connections = [0]

    def factory():
        connections[0] += 1
        append_line(os.path.join(args.outdir, "connections.log"), "connection")
        if connections[0] <= args.drop_first:
            return Dropper()
        # The socket is TLS already, so logins need no STARTTLS.
        return SMTP(handler, hostname="mail.test", authenticator=authenticator,
                    auth_require_tls=False, loop=loop)

    server = loop.run_until_complete(
        loop.create_server(factory, host="127.0.0.1", port=0, ssl=context))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.call_later(args.lifetime, loop.stop)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
