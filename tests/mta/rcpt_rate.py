#!/usr/bin/env python3
"""RCPT commands a second through an MTA: CLIENTS clients at once, each
opening sessions of RCPTS recipients (MAIL, RCPT..., RSET, QUIT) from
SOURCE until SECONDS have passed. Prints the rate and the replies' classes.

  rcpt_rate.py --port P --sender S --recipient R [--clients 8] [--rcpts 10]
               [--seconds 5] [--source 127.0.0.2]
"""
import argparse
import smtplib
import threading
import time
from collections import Counter


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--source", default="127.0.0.2")
    parser.add_argument("--sender", required=True, help="<> for the null sender")
    parser.add_argument("--recipient", required=True)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--rcpts", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=5)
    args = parser.parse_args()
    sender = "" if args.sender == "<>" else args.sender
    classes = Counter()
    lock = threading.Lock()
    end = time.monotonic() + args.seconds

    def client():
        seen = Counter()
        while time.monotonic() < end:
            with smtplib.SMTP(args.server, args.port, source_address=(args.source, 0), timeout=60) as smtp:
                smtp.ehlo("client.example.net")
                smtp.mail(sender)
                for _ in range(args.rcpts):
                    seen[f"{smtp.rcpt(args.recipient)[0] // 100}xx"] += 1
                smtp.rset()
        with lock:
            classes.update(seen)

    started = time.monotonic()
    threads = [threading.Thread(target=client) for _ in range(args.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - started
    total = sum(classes.values())
    print(f"{total / took:.1f} {' '.join(f'{k}={v}' for k, v in sorted(classes.items()))}")


if __name__ == "__main__":
    main()
