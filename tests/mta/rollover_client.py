#!/usr/bin/env python3
"""SMTP clients of a domain with several MX hosts, while its keys roll over.

Round after round, until the stop file appears, each host issues tags with
the key its secret holds at that moment: a reply tag from tovrin-create over
a copy of the secret's bytes, and a bounce tag from the host's own
tovrin-tagmap service, asked through Postfix's postmap. Every tag issued so
far whose key is not retired (the orchestrator lists retired keys in a file)
is presented at RCPT to every host, from 127.0.0.2, with forged tags beside
them: a good tag must get 2xx at every host, a forged one 5xx.

  rollover_client.py --hosts A=ADDR:PORT:SECRET:ETC:SPOOL ... --domain D
                     --state DIR   (run until DIR/stop exists)
  rollover_client.py --hosts ... --domain D --state DIR --retired-check KEY
                     (presents the tags of KEY once; each must get 5xx)

Writes DIR/rounds (rounds done) as it goes, DIR/tags.json (the tags by
key), and prints its counts at the end. A key is named by the SHA-256 of
its bytes.
"""
import argparse
import hashlib
import json
import os
import random
import smtplib
import subprocess
import sys
import time

SENDER = "alice@example.net"


def host_of(text):
    """NAME=ADDRESS:PORT:SECRET:ETC:SPOOL"""
    name, rest = text.split("=", 1)
    address, port, secret, etc, spool = rest.split(":")
    return {"name": name, "address": address, "port": int(port), "secret": secret, "etc": etc,
            "spool": spool}


def key_name(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def reply_tag(host, state):
    """A reply tag made with the host's secret as it is now, and its key."""
    data = read(host["secret"])
    copy = os.path.join(state, "issuing-key")
    with open(copy, "wb") as f:
        f.write(data)
    tag = subprocess.run([args.bin + "/tovrin-create", "3600", "", copy, ""], capture_output=True,
                         env={"SENDER": SENDER, "PATH": "/usr/bin:/bin"}, check=True).stdout.decode()
    return key_name(data[:64]), f"reply-{tag}@{args.domain}", SENDER


def bounce_tag(host):
    """The envelope sender the host's tovrin-tagmap gives alice now, and its
    key: known only when the secret held the same bytes before and after."""
    before = read(host["secret"])
    table = f"socketmap:unix:{host['spool']}/private/tovrin-tagmap:tag"
    tagged = subprocess.run(["postmap", "-c", host["etc"], "-q", f"alice@{args.domain}", table],
                            capture_output=True, check=False).stdout.decode().strip()
    if before != read(host["secret"]) or "+" not in tagged:
        return None
    return key_name(before[:64]), tagged, ""


def forged(tag_address):
    """The address with the last letter of its tag changed."""
    local, domain = tag_address.rsplit("@", 1)
    last = local[-1]
    return local[:-1] + ("b" if last == "a" else "a") + "@" + domain


def answers(host, presented):
    """The class of the RCPT reply for each (address, sender), one session."""
    classes = []
    with smtplib.SMTP(host["address"], host["port"], source_address=("127.0.0.2", 0), timeout=60) as smtp:
        smtp.ehlo("client.example.net")
        for address, sender in presented:
            smtp.mail(sender)
            code = smtp.rcpt(address)[0]
            classes.append(f"{code // 100}xx")
            smtp.rset()
    return classes


def retired():
    try:
        with open(os.path.join(args.state, "retired")) as f:
            return set(f.read().split())
    except FileNotFoundError:
        return set()


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--hosts", nargs="+", required=True)
    parser.add_argument("--domain", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--bin", default="/usr/bin")
    parser.add_argument("--retired-check")
    args = parser.parse_args()
    hosts = [host_of(h) for h in args.hosts]
    tags_file = os.path.join(args.state, "tags.json")

    if args.retired_check:
        with open(tags_file) as f:
            tags = json.load(f)[args.retired_check]
        got = [c for h in hosts for c in answers(h, [(t["address"], t["sender"]) for t in tags])]
        print(f"{len(got)} requests, {got.count('5xx')} refused")
        return 0 if got and got.count("5xx") == len(got) else 1

    tags = {}  # key -> one reply and one bounce tag issued by each host
    counts = {"requests": 0, "good": 0, "good refused": 0, "forged": 0, "forged accepted": 0}
    failures = []
    rounds = 0
    while not os.path.exists(os.path.join(args.state, "stop")):
        for host in hosts:
            for made in (reply_tag(host, args.state), bounce_tag(host)):
                if made is None:
                    continue
                key, address, sender = made
                kind = "reply" if sender else "bounce"
                tags.setdefault(key, {})[f"{host['name']} {kind}"] = {"address": address, "sender": sender}
        gone = retired()
        good = [(t["address"], t["sender"]) for key, by in tags.items() if key not in gone for t in by.values()]
        bad = [(forged(address), sender) for address, sender in random.sample(good, min(2, len(good)))]
        for host in hosts:
            got = answers(host, good + bad)
            counts["requests"] += len(got)
            for (address, sender), c in zip(good, got):
                counts["good"] += 1
                if c != "2xx":
                    counts["good refused"] += 1
                    failures.append(f"{host['name']}: {c} to good <{address}> from <{sender}>")
            for (address, sender), c in zip(bad, got[len(good):]):
                counts["forged"] += 1
                if c != "5xx":
                    counts["forged accepted"] += 1
                    failures.append(f"{host['name']}: {c} to forged <{address}> from <{sender}>")
        with open(tags_file + ".new", "w") as f:
            json.dump({key: list(by.values()) for key, by in tags.items()}, f)
        os.replace(tags_file + ".new", tags_file)
        rounds += 1
        with open(os.path.join(args.state, "rounds"), "w") as f:
            f.write(str(rounds))
        time.sleep(0.05)
    print(f"{rounds} rounds, {counts['requests']} requests: {counts['good']} with good tags, "
          f"{counts['good refused']} of them refused; {counts['forged']} with forged tags, "
          f"{counts['forged accepted']} of them accepted; tags of {len(tags)} keys")
    for line in failures[:20]:
        print("  " + line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
