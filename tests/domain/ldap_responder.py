#!/usr/bin/env python3
"""A scripted LDAP server for the directory tests: it answers plain LDAP (or ldaps with
--cert and --key) on 127.0.0.1, on a port the system picks, and behaves as one scenario
asks, most of them hostile. It prints its port on the first line of standard output and
ends when standard input closes (the test is over) or after --lifetime seconds.

Scenarios:
  rootdse        answers every base read with a root DSE, every search with nothing
  stuck-range    a ranged read always gets member;range=0-1, wherever it was asked to start
  wrap-range     a ranged read gets member;range=FROM-4294967295, as if more were to come
  repeat-cookie  a paged search gets cookies A, B, A, B, ...
  same-cookie    a paged search gets one cookie for its first three pages, as Samba does,
                 and then ends
  stuck-cookie   a paged search gets the same cookie on every page, with no entries
  endless-pages  a paged search gets a new cookie on every page
  slow-pages     as endless-pages, each page a second late
  trickle        a search gets one entry every second and never its end
  silent         reads every request and never answers
  refuse         refuses every search with a message full of control characters
  directory      answers from the JSON file --data: "root" is the root DSE's attributes,
                 "searches" a list of {"asks": ATTRIBUTE, "entries": [{"dn": DN,
                 "attributes": {NAME: [VALUE...]}}]}: a search that asks for ATTRIBUTE
                 gets those entries (a value "hex:..." is sent as those bytes)
"""

import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time

PAGED_RESULTS = b"1.2.840.113556.1.4.319"
START_TLS = b"1.3.6.1.4.1.1466.20037"


# --- BER, as much of it as LDAP messages need ---

def length_bytes(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, body):
    return bytes([tag]) + length_bytes(len(body)) + body


def integer(value, tag=0x02):
    return tlv(tag, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=True))


def octets(value, tag=0x04):
    return tlv(tag, value if isinstance(value, bytes) else value.encode())


def sequence(*parts, tag=0x30):
    return tlv(tag, b"".join(parts))


def read_tlv(data, at):
    """The tag, the body and the offset after it of the element at `at`."""
    tag = data[at]
    first = data[at + 1]
    at += 2
    if first < 0x80:
        length = first
    else:
        count = first & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, data[at:at + length], at + length


def elements(body):
    at = 0
    while at < len(body):
        tag, value, at = read_tlv(body, at)
        yield tag, value


def read_message(stream):
    """One whole LDAP message from the connection, or None once it is closed."""
    head = stream.recv(2)
    while 0 < len(head) < 2:
        more = stream.recv(2 - len(head))
        if not more:
            return None
        head += more
    if len(head) < 2:
        return None
    extra = head[1] & 0x7F if head[1] & 0x80 else 0
    size_bytes = b""
    while len(size_bytes) < extra:
        more = stream.recv(extra - len(size_bytes))
        if not more:
            return None
        size_bytes += more
    length = int.from_bytes(size_bytes, "big") if extra else head[1]
    body = b""
    while len(body) < length:
        more = stream.recv(length - len(body))
        if not more:
            return None
        body += more
    return head + size_bytes + body


# --- LDAP messages ---

def message(msgid, op, controls=b""):
    return sequence(integer(msgid), op, controls)


def result(tag, code=0, text=b""):
    return tlv(tag, integer(code, 0x0A) + octets(b"") + octets(text))


def entry(dn, attributes):
    parts = []
    for name, values in attributes:
        parts.append(sequence(octets(name), sequence(*[octets(v) for v in values], tag=0x31)))
    return tlv(0x64, octets(dn) + sequence(*parts))


def paged_done(msgid, cookie):
    value = sequence(integer(0), octets(cookie))
    control = sequence(octets(PAGED_RESULTS), octets(value))
    return message(msgid, result(0x65), tlv(0xA0, control))


class Request:
    def __init__(self, raw):
        fields = list(elements(read_tlv(raw, 0)[1]))
        self.msgid = int.from_bytes(fields[0][1], "big", signed=True)
        self.op, body = fields[1]
        self.cookie = None
        self.base = b""
        self.attributes = []
        if self.op == 0x63:  # searchRequest
            parts = list(elements(body))
            self.base = parts[0][1]
            self.attributes = [v for _, v in elements(parts[7][1])]
        for tag, controls in fields[2:]:
            if tag != 0xA0:
                continue
            for _, control in elements(controls):
                items = list(elements(control))
                if items[0][1] == PAGED_RESULTS:
                    value = items[-1][1]
                    self.cookie = list(elements(read_tlv(value, 0)[1]))[1][1]


def range_from(attributes):
    """From "member;range=FROM-..." among the attributes asked for, FROM; else None."""
    for name in attributes:
        lower = name.lower()
        if b";range=" in lower:
            return int(lower.split(b";range=")[1].split(b"-")[0])
    return None


def value_bytes(value):
    return bytes.fromhex(value[4:]) if value.startswith("hex:") else value.encode()


def serve_directory(conn, request, data):
    """One search of the directory scenario."""
    if request.base == b"":
        attributes = [(k.encode(), [value_bytes(v) for v in vs]) for k, vs in data["root"].items()]
        conn.sendall(message(request.msgid, entry(b"", attributes)))
        conn.sendall(message(request.msgid, result(0x65)))
        return
    asked = [a.lower() for a in request.attributes]
    for search in data["searches"]:
        if search["asks"].lower().encode() not in asked:
            continue
        for e in search["entries"]:
            attributes = [(k.encode(), [value_bytes(v) for v in vs])
                          for k, vs in e["attributes"].items()]
            conn.sendall(message(request.msgid, entry(e["dn"].encode(), attributes)))
        break
    conn.sendall(paged_done(request.msgid, b""))


def serve(conn, scenario, data=None):
    pages = 0
    while True:
        raw = read_message(conn)
        if raw is None:
            return
        request = Request(raw)
        if scenario == "silent" or request.op in (0x42, 0x50):  # unbind, abandon
            if request.op == 0x42:
                return
            continue
        if request.op == 0x60:  # bind: anyone is welcome
            conn.sendall(message(request.msgid, result(0x61)))
            continue
        if request.op == 0x77:  # extended: StartTLS is not offered
            conn.sendall(message(request.msgid, result(0x78, 2, b"no StartTLS here")))
            continue
        if request.op != 0x63:
            continue
        if scenario == "directory":
            serve_directory(conn, request, data)
            continue
        if scenario == "refuse":
            text = b"no access\r\nFORGED ROW;x\x1b[31m\x7f end"
            conn.sendall(message(request.msgid, result(0x65, 50, text)))
            continue
        start = range_from(request.attributes)
        if start is not None and scenario in ("stuck-range", "wrap-range"):
            if scenario == "stuck-range":
                name, values = b"member;range=0-1", [b"CN=a", b"CN=b"]
            else:
                name, values = b"member;range=%d-4294967295" % start, [b"CN=a"]
            conn.sendall(message(request.msgid, entry(request.base, [(name, values)])))
            conn.sendall(message(request.msgid, result(0x65)))
            continue
        if request.cookie is not None and scenario == "same-cookie":
            pages += 1
            name = b"CN=s%d,DC=quendry,DC=test" % pages
            conn.sendall(message(request.msgid, entry(name, [(b"sAMAccountName", [b"s"])])))
            conn.sendall(paged_done(request.msgid, b"S" if pages < 4 else b""))
            continue
        if request.cookie is not None and scenario == "stuck-cookie":
            conn.sendall(paged_done(request.msgid, b"S"))
            continue
        if request.cookie is not None and scenario in ("repeat-cookie", "endless-pages",
                                                       "slow-pages"):
            pages += 1
            if scenario == "slow-pages":
                time.sleep(1)
            name = b"CN=e%d,DC=quendry,DC=test" % pages
            conn.sendall(message(request.msgid, entry(name, [(b"sAMAccountName", [b"e"])])))
            cookie = (b"A", b"B")[pages % 2] if scenario == "repeat-cookie" else b"c%d" % pages
            conn.sendall(paged_done(request.msgid, cookie))
            continue
        if scenario == "trickle":
            n = 0
            while True:
                n += 1
                name = b"CN=t%d,DC=quendry,DC=test" % n
                conn.sendall(message(request.msgid, entry(name, [(b"sAMAccountName", [b"t"])])))
                time.sleep(1)
        if request.base == b"":
            conn.sendall(message(request.msgid, entry(b"", [
                (b"defaultNamingContext", [b"DC=quendry,DC=test"]),
                (b"configurationNamingContext", [b"CN=Configuration,DC=quendry,DC=test"]),
            ])))
        conn.sendall(message(request.msgid, result(0x65)))


def handle(conn, scenario, context, data):
    try:
        with conn:
            conn.settimeout(120)
            # Each message goes out at once, not held back for the last one's ACK.
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if context:
                with context.wrap_socket(conn, server_side=True) as tls:
                    serve(tls, scenario, data)
            else:
                serve(conn, scenario, data)
    except (OSError, ssl.SSLError, IndexError, ValueError):
        pass  # the client went away or sent what this server does not read


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", default="rootdse")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lifetime", type=float, default=60)
    parser.add_argument("--data")
    args = parser.parse_args()
    data = None
    if args.data:
        with open(args.data, encoding="utf-8") as f:
            data = json.load(f)

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=handle, args=(conn, args.scenario, context, data),
                             daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    # Ends when the test closes standard input, or after the lifetime whatever happens.
    watcher = threading.Thread(target=lambda: sys.stdin.buffer.read(), daemon=True)
    watcher.start()
    watcher.join(args.lifetime)
    os._exit(0)


if __name__ == "__main__":
    main()
