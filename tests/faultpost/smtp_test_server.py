"""A mail server for the crash-mail tests, on loopback, built on aiosmtpd.

    smtp_test_server.py --port N --store FOLDER [--cert PEM --key PEM]
                        [--login USER --password SECRET [--plain-login]]
                        [--implicit-tls]

With a certificate it offers STARTTLS and requires it before anything else
(or, with --implicit-tls, speaks TLS from the first byte, as on port 465);
with a login it accepts mail only after that login (AUTH PLAIN or LOGIN, only
over TLS, unless --plain-login lets a client log in without it, as a careless
server would). Every login attempt is noted in FOLDER/login-attempts (its
mechanism only). Each accepted message is stored as FOLDER/message-N.eml, with the
envelope in FOLDER/message-N.envelope (sender, then one recipient a line).
It prints "ready" once it accepts connections, and runs until killed.
"""
import argparse
import pathlib
import signal
import ssl
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class StoringHandler:
    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = self.folder / f"message-{self.count}"
        (stem.with_suffix(".envelope")).write_text(
            "\n".join([envelope.mail_from] + list(envelope.rcpt_tos)) + "\n")
        # Written under a temporary name first: a reader never sees half a message.
        partial = stem.with_suffix(".partial")
        partial.write_bytes(envelope.original_content)
        partial.rename(stem.with_suffix(".eml"))
        return "250 Message accepted for delivery"


def make_authenticator(login, password, folder):
    def authenticate(server, session, envelope, mechanism, auth_data):
        with open(pathlib.Path(folder) / "login-attempts", "a") as attempts:
            attempts.write(mechanism + "\n")
        if (isinstance(auth_data, LoginPassword)
                and auth_data.login == login.encode()
                and auth_data.password == password.encode()):
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False)
    return authenticate


def main():
    # aiosmtpd warns about its own use of a field it deprecated.
    warnings.filterwarnings("ignore", message="Session.login_data")
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--store", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--login")
    parser.add_argument("--password")
    parser.add_argument("--plain-login", action="store_true")
    parser.add_argument("--implicit-tls", action="store_true")
    options = parser.parse_args()

    tls_context = None
    if options.cert:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(options.cert, options.key)

    if options.implicit_tls:
        settings = dict(hostname="127.0.0.1", port=options.port, ssl_context=tls_context)
    else:
        settings = dict(hostname="127.0.0.1", port=options.port, tls_context=tls_context,
                        require_starttls=tls_context is not None)
    if options.login:
        settings.update(authenticator=make_authenticator(options.login, options.password, options.store),
                        auth_required=True,
                        # aiosmtpd counts only STARTTLS as TLS; with implicit TLS every
                        # byte is encrypted already.
                        auth_require_tls=not (options.plain_login or options.implicit_tls))
    else:
        # No login: any client may hand in mail (with or without TLS).
        settings.update(auth_require_tls=False)
    controller = Controller(StoringHandler(options.store), **settings)
    controller.start()
    print("ready", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()
    return 0


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    sys.exit(main())
