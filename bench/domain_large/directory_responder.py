#!/usr/bin/env python3
"""A scripted domain controller for the large benchmark: plain LDAP on 127.0.0.1 (a port
the system picks, printed on the first line), answering from a directory it makes up:
USERS users, GROUPS global groups, each user a member of four (one of the first 20
"big" groups, which hold USERS/20 members each and hand them out 1500 at a time as a
domain controller does, by ranged member; three of the others), ten computers. Searches
are paged at the page size the client asks for (at most 1000, the published
MaxPageSize). Every entry is encoded once at the start; every user entry has the same
shape and size, so a page of them is one join.
Ends when standard input closes or after --lifetime seconds, whichever comes first.
"""

import argparse
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "domain"))
from ldap_responder import (elements, entry, message, paged_done, read_message,  # noqa: E402
                            read_tlv, result, PAGED_RESULTS)

DOMAIN = b"DC=quendry,DC=test"
CONFIG = b"CN=Configuration," + DOMAIN
POLICY = (b"CN=Default Query Policy,CN=Query-Policies,CN=Directory Service,CN=Windows NT,"
          b"CN=Services," + CONFIG)
BIG_GROUPS = 20
RANGE_STEP = 1500
MAX_PAGE = 1000
FIRST_USER_RID = 10000
FIRST_GROUP_RID = 2000000
FIRST_COMPUTER_RID = 3000000
COMPUTERS = 10


def sid(rid):
    return (bytes([1, 5, 0, 0, 0, 0, 0, 5]) + b"".join(
        v.to_bytes(4, "little") for v in (21, 1001, 1002, 1003, rid)))


def user_dn(i):
    return b"CN=user%07d,CN=Users," % i + DOMAIN


def group_dn(g):
    return b"CN=group%05d,CN=Users," % g + DOMAIN


class Directory:
    def __init__(self, users, groups):
        self.users = users
        self.groups = groups
        self.small = groups - BIG_GROUPS
        # One user entry with marker values of each field's width; a user's entry is the
        # template's pieces joined with that user's values.
        markers = [bytes([0xF0 + k]) * width for k, width in
                   enumerate((7, 7, 7, 28, 18, 18, 2, 18, 7))]
        template = entry(b"CN=user" + markers[0] + b",CN=Users," + DOMAIN, [
            (b"sAMAccountName", [b"user" + markers[1]]),
            (b"displayName", [b"User " + markers[2]]),
            (b"description", [b"Room 000"]),
            (b"objectSid", [markers[3]]),
            (b"lastLogon", [markers[4]]),
            (b"lastLogonTimestamp", [markers[5]]),
            (b"logonCount", [markers[6]]),
            (b"primaryGroupID", [markers[8]]),
            (b"userAccountControl", [b"512"]),
            (b"pwdLastSet", [markers[7]]),
            (b"accountExpires", [b"9223372036854775807"]),
        ])
        where = sorted((template.index(m), k, len(m)) for k, m in enumerate(markers))
        self.pieces, self.order, at = [], [], 0
        for start, k, width in where:
            self.pieces.append(template[at:start])
            self.order.append(k)
            at = start + width
        self.tail = template[at:]
        # Made once, before the port is printed: a page is then sent as fast as the
        # socket takes it, and the reading's cost is the client's.
        self.user_ops = [self.user_op(i) for i in range(users)]
        self.groups_ops = [self.group_op(g) for g in range(groups)]
        self.computer_ops = [entry(b"CN=pc%02d,CN=Computers," % c + DOMAIN, [
            (b"sAMAccountName", [b"PC%02d$" % c]),
            (b"objectSid", [sid(FIRST_COMPUTER_RID + c)]),
            (b"primaryGroupID", [b"515"]),
        ]) for c in range(COMPUTERS)]

    def user_op(self, i):
        t = 1700000000 + i
        filetime = b"%018d" % ((t + 11644473600) * 10000000)
        values = (b"%07d" % i, b"%07d" % i, b"%07d" % i, sid(FIRST_USER_RID + i), filetime,
                  filetime, b"%02d" % (10 + i % 90), filetime,
                  b"%07d" % (FIRST_GROUP_RID + BIG_GROUPS + i % self.small))
        parts = []
        for piece, k in zip(self.pieces, self.order):
            parts.append(piece)
            parts.append(values[k])
        parts.append(self.tail)
        return b"".join(parts)

    def members(self, g):
        """The users of group g, in order."""
        if g < BIG_GROUPS:
            return range(g, self.users, BIG_GROUPS)
        return [p // 3 for p in range(g - BIG_GROUPS, 3 * self.users, self.small)]

    def member_attribute(self, g, low):
        members = self.members(g)
        high = low + RANGE_STEP - 1
        if low == 0 and len(members) <= RANGE_STEP:
            return (b"member", [user_dn(i) for i in members])
        last = high >= len(members) - 1
        name = b"member;range=%d-%s" % (low, b"*" if last else b"%d" % high)
        return (name, [user_dn(i) for i in members[low:high + 1]])

    def group_op(self, g):
        return entry(group_dn(g), [
            (b"sAMAccountName", [b"group%05d" % g]),
            (b"description", [b"Group %d" % g]),
            (b"objectSid", [sid(FIRST_GROUP_RID + g)]),
            (b"groupType", [b"-2147483646"]),
            self.member_attribute(g, 0),
        ])


class Search:
    def __init__(self, raw):
        fields = list(elements(read_tlv(raw, 0)[1]))
        self.msgid = int.from_bytes(fields[0][1], "big", signed=True)
        self.op, body = fields[1]
        self.size, self.cookie = MAX_PAGE, b""
        self.base, self.scope, self.attributes = b"", 0, []
        if self.op == 0x63:
            parts = list(elements(body))
            self.base = parts[0][1]
            self.scope = int.from_bytes(parts[1][1], "big")
            self.attributes = [v.lower() for _, v in elements(parts[7][1])]
        for tag, controls in fields[2:]:
            if tag != 0xA0:
                continue
            for _, control in elements(controls):
                items = list(elements(control))
                if items[0][1] == PAGED_RESULTS:
                    value = list(elements(read_tlv(items[-1][1], 0)[1]))
                    self.size = int.from_bytes(value[0][1], "big") or MAX_PAGE
                    self.cookie = value[1][1]


def send_page(conn, search, ops, same_size=False):
    start = min(int(search.cookie or b"0"), len(ops))
    end = min(len(ops), start + min(search.size, MAX_PAGE))
    page = ops[start:end]
    if same_size and page:
        # Entries of one size share their message header.
        head = message(search.msgid, page[0])[:-len(page[0])]
        conn.sendall(head + head.join(page))
    else:
        conn.sendall(b"".join(message(search.msgid, op) for op in page))
    conn.sendall(paged_done(search.msgid, b"%d" % end if end < len(ops) else b""))


def serve(conn, d):
    while True:
        raw = read_message(conn)
        if raw is None:
            return
        s = Search(raw)
        if s.op == 0x42:  # unbind
            return
        if s.op == 0x60:  # bind: anyone is welcome
            conn.sendall(message(s.msgid, result(0x61)))
            continue
        if s.op != 0x63:
            continue
        asked = s.attributes
        if s.scope == 0:
            if s.base == b"":
                op = entry(b"", [(b"defaultNamingContext", [DOMAIN]),
                                 (b"configurationNamingContext", [CONFIG])])
            elif s.base.lower() == DOMAIN.lower():
                op = entry(DOMAIN, [(b"objectSid", [sid(0)[:-4]]), (b"name", [b"quendry"]),
                                    (b"lockoutDuration", [b"-18000000000"])])
            elif s.base.lower() == POLICY.lower():
                op = entry(POLICY, [(b"lDAPAdminLimits", [b"MaxPageSize=%d" % MAX_PAGE])])
            elif any(b"member;range=" in a for a in asked) and s.base.startswith(b"CN=group"):
                g = int(s.base[8:13])
                low = int([a for a in asked if b"member;range=" in a][0]
                          .split(b"=")[1].split(b"-")[0])
                op = entry(s.base, [d.member_attribute(g, low)]) if g < d.groups else None
            else:
                op = None
            conn.sendall((message(s.msgid, op) if op else b"") + message(s.msgid, result(0x65)))
        elif b"logoncount" in asked:
            send_page(conn, s, d.user_ops, same_size=True)
        elif b"grouptype" in asked:
            send_page(conn, s, d.groups_ops)
        elif b"primarygroupid" in asked:
            send_page(conn, s, d.computer_ops)
        elif b"netbiosname" in asked:
            op = entry(b"CN=QUENDRY,CN=Partitions," + CONFIG,
                       [(b"nETBIOSName", [b"QUENDRY"])])
            conn.sendall(message(s.msgid, op) + paged_done(s.msgid, b""))
        else:
            conn.sendall(paged_done(s.msgid, b""))


def handle(conn, d):
    try:
        with conn:
            conn.settimeout(120)
            serve(conn, d)
    except (OSError, IndexError, ValueError):
        pass  # the client went away or sent what this server does not read


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--users", type=int, default=1000000)
    parser.add_argument("--groups", type=int, default=50000)
    parser.add_argument("--lifetime", type=float, default=1800)
    args = parser.parse_args()
    if args.groups <= BIG_GROUPS or args.users < 1:
        parser.error("needs at least one user and more than %d groups" % BIG_GROUPS)
    d = Directory(args.users, args.groups)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=handle, args=(conn, d), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    watcher = threading.Thread(target=lambda: sys.stdin.buffer.read(), daemon=True)
    watcher.start()
    watcher.join(args.lifetime)
    os._exit(0)


if __name__ == "__main__":
    main()
