#!/usr/bin/env python3
"""A small Vidora video service for development, the demo and the tests.

    python3 tools/vidoraservice/vidoraservice.py 8091 build/program/deployment.ini

It listens on 127.0.0.1 only (port 0 picks a free port and prints it) and takes the
program's client key and shared key from the deployment settings file. It offers:

  POST /RPC2     the XML-RPC login "vidora.login.login", served by Python's xmlrpc.server;
                 a GET there is answered with 404, as a POST-only endpoint does
  GET  /login    the web login form: field_w_un, field_w_pw and came_from
  GET  /acc/ts   the ticket login: e, t (a ticket of the XML-RPC login, valid once) and u
  GET  /app/...  the signed-in web application
  GET  /register the registration page: checks swid, swidt and the signature swidc

One line per request goes to standard error: method, path and status, never a query.
"""

import argparse
import configparser
import hashlib
import hmac
import html
import json
import os
import secrets
import socketserver
import sys
import threading
import time
import urllib.parse
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer

SOFTWARE_ID = "brevane"
# How far the time of a registration request may lie from the service's clock.
REGISTRATION_WINDOW_SECONDS = 300


def read_keys(path):
    """The client key (text) and the shared key (bytes) of a deployment settings file."""
    ini = configparser.ConfigParser()
    if not ini.read(path, encoding="utf-8"):
        raise SystemExit(f"cannot read {path}")
    client = ini.get("keys", "vidoraClient", fallback="").strip()
    shared = bytes.fromhex(ini.get("keys", "vidoraShared", fallback="").strip())
    if not client or len(shared) != 32:
        raise SystemExit(f"{path} lacks the video service's keys")
    return client, shared


def same_text(given, expected):
    """Compares in constant time; on UTF-8 bytes, as hmac takes text of ASCII characters only."""
    return hmac.compare_digest(str(given).encode("utf-8"), expected.encode("utf-8"))


def registration_signature(shared_key, random, seconds, software_id):
    inner = hashlib.sha1((random + seconds + software_id).encode("utf-8")).hexdigest()
    return hashlib.sha1(shared_key + inner.encode("ascii")).hexdigest()


class Service:
    def __init__(self, client_key, shared_key, accounts, ticket=None):
        self.client_key = client_key
        self.shared_key = shared_key
        self.accounts = accounts
        self.fixed_ticket = ticket
        self.base_url = ""
        self.tickets = {}
        self.lock = threading.Lock()

    def login(self, envelope):
        """vidora.login.login: the client's envelope {auth, id, method, params, version}."""
        if not isinstance(envelope, dict) or not same_text(envelope.get("auth", ""), self.client_key):
            return {"status": 1, "error": {"msgid": "unknownClient"}}
        request_id = envelope.get("id")
        params = envelope.get("params")
        if (envelope.get("method") != "login" or envelope.get("version") != "1.0" or not isinstance(request_id, int)
                or not 1 <= request_id <= 1000 or not isinstance(params, dict)):
            return {"status": 1, "error": {"msgid": "badRequest"}}
        username = params.get("username", "")
        expected = self.accounts.get(username)
        if expected is None or not same_text(params.get("password", ""), expected):
            return {"status": 1, "error": {"msgid": "loginFailed"}}
        ticket = self.fixed_ticket or secrets.token_urlsafe(24)
        with self.lock:
            self.tickets[ticket] = username
        return {"status": 0, "result": {"application_web_url": self.base_url + "/app",
                                        "accounting_web_url": self.base_url + "/acc",
                                        "ticket": ticket}}

    def redeem(self, ticket):
        with self.lock:
            return self.tickets.pop(ticket, None)

    def check_password(self, username, password):
        expected = self.accounts.get(username)
        return expected is not None and same_text(password, expected)

    def check_registration(self, query):
        try:
            seconds = int(query.get("swidt", ""))
        except ValueError:
            return False
        if query.get("swid") != SOFTWARE_ID or abs(time.time() - seconds) > REGISTRATION_WINDOW_SECONDS:
            return False
        expected = registration_signature(self.shared_key, query.get("swidr", ""), query.get("swidt", ""), SOFTWARE_ID)
        return same_text(query.get("swidc", ""), expected)


def page(title, *paragraphs):
    body = "".join(f"<p>{html.escape(text)}</p>" for text in paragraphs)
    return (f"<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>{html.escape(title)}</title>"
            f"</head><body><h1>{html.escape(title)}</h1>{body}</body></html>").encode("utf-8")


class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ("/RPC2",)

    def log_request(self, code="-", size="-"):
        path = urllib.parse.urlsplit(self.path).path
        sys.stderr.write(f"{self.command} {path} {code}\n")
        sys.stderr.flush()

    def log_error(self, format, *args):
        pass  # the request line (with its query) stays out of the log; log_request has the status

    def answer(self, status, content):
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        self.wfile.write(content)

    def do_GET(self):
        service = self.server.service
        split = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(split.query))
        if split.path == "/login":
            username = query.get("field_w_un", "")
            if service.check_password(username, query.get("field_w_pw", "")):
                self.answer(200, page("Vidora", f"Angemeldet als {username}.",
                                      f"Weiter zu: {query.get('came_from', '/app/my')}"))
            else:
                self.answer(403, page("Vidora", "Benutzername und/oder Passwort ungültig."))
        elif split.path == "/acc/ts":
            username = service.redeem(query.get("t", ""))
            if username:
                self.answer(200, page("Vidora", f"Angemeldet als {username}.", f"Weiter zu: {query.get('u', '')}"))
            else:
                self.answer(403, page("Vidora", "Das Ticket ist ungültig oder wurde schon verwendet."))
        elif split.path == "/app" or split.path.startswith("/app/"):
            self.answer(200, page("Vidora", "Die Videoberatung (Demo)."))
        elif split.path == "/register":
            if service.check_registration(query):
                self.answer(200, page("Vidora-Registrierung", "Die Anfrage ist von Talvo Brevane signiert.",
                                      f"E-Mail: {query.get('email', '')}"))
            else:
                self.answer(403, page("Vidora-Registrierung", "Die Signatur der Anfrage ist ungültig."))
        else:
            # The XML-RPC path among them: the endpoint takes only POST.
            self.answer(404, page("Vidora", "Nicht gefunden."))


class Server(socketserver.ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser(description="Reference Vidora service on 127.0.0.1")
    parser.add_argument("port", type=int, help="the port; 0 picks a free one")
    parser.add_argument("deployment", help="the deployment settings file with the video service's keys")
    parser.add_argument("--account", action="append", default=[], metavar="NAME:PASSWORD",
                        help="an account that may sign in (default demo:geheim)")
    parser.add_argument("--setup", metavar="FILE",
                        help="a JSON file in UTF-8, for texts that a command line cannot carry (line breaks, any "
                             "locale): \"accounts\", an object of names and passwords, and \"ticket\", the ticket of "
                             "every XML-RPC login instead of a random one (still valid once per login)")
    parser.add_argument("--exit-with-stdin", action="store_true",
                        help="end when standard input closes, so that a test that dies takes the service with it")
    arguments = parser.parse_args()
    accounts = dict(account.split(":", 1) for account in arguments.account)
    ticket = None
    if arguments.setup:
        with open(arguments.setup, encoding="utf-8") as file:
            setup = json.load(file)
        accounts.update(setup.get("accounts", {}))
        ticket = setup.get("ticket")
    if not accounts:
        accounts = {"demo": "geheim"}
    client_key, shared_key = read_keys(arguments.deployment)

    service = Service(client_key, shared_key, accounts, ticket)
    try:
        server = Server(("127.0.0.1", arguments.port), requestHandler=Handler, logRequests=True)
    except OSError as error:
        raise SystemExit(f"cannot listen on 127.0.0.1:{arguments.port}: {error.strerror}")
    server.service = service
    server.register_function(service.login, "vidora.login.login")
    service.base_url = f"http://127.0.0.1:{server.server_address[1]}"
    if arguments.exit_with_stdin:
        threading.Thread(target=lambda: (sys.stdin.buffer.read(), os._exit(0)), daemon=True).start()
    sys.stderr.write(f"listening on {service.base_url}/RPC2\n")
    sys.stderr.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
