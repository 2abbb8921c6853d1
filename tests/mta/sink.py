#!/usr/bin/env python3
"""An SMTP server that stands for the outside world in the mail-system
tests: it accepts every message on --address and --port and records each
envelope as one line of --record, "MAIL <sender> RCPT <recipient>...", once
the message is accepted. A recipient named with --defer-once gets 451 at
RCPT the first time it comes, so that the sending mail system keeps the
message and tries again. Runs until killed.
"""

import argparse
import socketserver
import threading

args = None
lock = threading.Lock()
deferred = set()


def address_of(argument):
    """The address between < and > of a MAIL or RCPT argument."""
    start, end = argument.find("<"), argument.find(">")
    return argument[start + 1:end] if 0 <= start < end else argument.strip()


class Session(socketserver.StreamRequestHandler):
    def say(self, line):
        self.wfile.write((line + "\r\n").encode())
        self.wfile.flush()

    def handle(self):
        self.say("220 sink.example ESMTP")
        sender, recipients = None, []
        while True:
            raw = self.rfile.readline()
            if not raw:
                return
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            verb = line[:4].upper()
            if verb in ("EHLO", "HELO"):
                self.say("250-sink.example")
                self.say("250 8BITMIME")
            elif verb == "MAIL":
                sender, recipients = address_of(line[line.find(":") + 1:]), []
                self.say("250 2.1.0 ok")
            elif verb == "RCPT":
                recipient = address_of(line[line.find(":") + 1:])
                with lock:
                    defer = recipient in args.defer_once and recipient not in deferred
                    if defer:
                        deferred.add(recipient)
                if defer:
                    self.say("451 4.3.0 try again later")
                else:
                    recipients.append(recipient)
                    self.say("250 2.1.5 ok")
            elif verb == "DATA":
                self.say("354 go on")
                while True:
                    data = self.rfile.readline()
                    if not data or data.rstrip(b"\r\n") == b".":
                        break
                with lock, open(args.record, "a") as record:
                    record.write(f"MAIL <{sender}> RCPT " + " ".join(f"<{r}>" for r in recipients) + "\n")
                self.say("250 2.0.0 kept")
            elif verb == "RSET":
                sender, recipients = None, []
                self.say("250 2.0.0 ok")
            elif verb == "QUIT":
                self.say("221 2.0.0 bye")
                return
            else:
                self.say("250 2.0.0 ok")


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.4")
    parser.add_argument("--port", type=int, default=2526)
    parser.add_argument("--record", required=True)
    parser.add_argument("--defer-once", action="append", default=[])
    args = parser.parse_args()
    with Server((args.address, args.port), Session) as server:
        server.serve_forever()


if __name__ == "__main__":
    main()
