"""Fills a freshly provisioned Samba AD database, offline, in a few large transactions.

populate.py SMB_CONF SAM_LDB SECRETS_DIR tests|bench

tests: the accounts the domain suite checks (texts, memberships, ranged retrieval,
a nesting cycle, a name that needs escaping). bench: 20,000 users and 500 groups
with 100,000 memberships. Passwords are made up here and written to SECRETS_DIR/NAME.pw
(mode 600); they are never printed.
"""

import os
import secrets
import string
import sys

import ldb
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB

GLOBAL = -2147483646  # security, global
DOMAIN_LOCAL = -2147483644  # security, domain-local
UNIVERSAL = -2147483640  # security, universal
NORMAL = 0x200
DISABLED = 0x2
PASSWD_NOTREQD = 0x20
ENCRYPTED_TEXT_PWD_ALLOWED = 0x80
TRUSTED_FOR_DELEGATION = 0x80000
DONT_REQ_PREAUTH = 0x400000


def new_password():
    alphabet = string.ascii_letters + string.digits
    return "Qd1-" + "".join(secrets.choice(alphabet) for _ in range(20))


def save_password(secrets_dir, name, password):
    path = os.path.join(secrets_dir, name + ".pw")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(password + "\n")


class Filler:
    # ldb copies a growing index list on every add inside one transaction, so one huge
    # transaction is quadratic; a commit every few hundred objects keeps it linear.
    CHUNK = 500

    def __init__(self, db, base):
        self.db = db
        self.base = base
        self.ou = "OU=Quendry," + base
        self.pending = 0

    def tick(self):
        self.pending += 1
        if self.pending >= self.CHUNK:
            self.db.transaction_commit()
            self.db.transaction_start()
            self.pending = 0

    def user(self, name, display=None, description=None, uac=NORMAL | PASSWD_NOTREQD,
             password=None, cn=None, extra=None):
        dn = "CN=%s,%s" % (cn or name, self.ou)
        msg = {"dn": dn, "objectClass": "user", "sAMAccountName": name,
               "userAccountControl": str(uac),
               "userPrincipalName": "%s@QUENDRY.TEST" % name}
        msg.update(extra or {})
        if display:
            msg["displayName"] = display
        if description:
            msg["description"] = description
        if password:
            msg["unicodePwd"] = ('"%s"' % password).encode("utf-16-le")
        self.db.add(msg)
        self.tick()
        return dn

    def group(self, name, group_type, members=(), description=None, extra=None):
        dn = "CN=%s,%s" % (name, self.ou)
        msg = {"dn": dn, "objectClass": "group", "sAMAccountName": name,
               "groupType": str(group_type)}
        msg.update(extra or {})
        if description:
            msg["description"] = description
        if members:
            msg["member"] = list(members)
        self.db.add(msg)
        self.tick()
        return dn

    def add_members(self, group_dn, members):
        m = ldb.Message()
        m.dn = ldb.Dn(self.db, group_dn)
        m["member"] = ldb.MessageElement(list(members), ldb.FLAG_MOD_ADD, "member")
        self.db.modify(m)

    def rid(self, dn):
        res = self.db.search(base=dn, scope=ldb.SCOPE_BASE, attrs=["objectSid"])
        sid = self.db.schema_format_value("objectSid", res[0]["objectSid"][0])
        return int(sid.decode().rsplit("-", 1)[1])


def fill_tests(f, secrets_dir):
    passwords = {name: new_password() for name in ("alice", "bob")}
    for name, password in passwords.items():
        save_password(secrets_dir, name, password)

    # RFC 2307 attributes: alice has them all; bob only a Windows home folder; dave both
    # homes, of which the Unix one is shown.
    alice = f.user("alice", "Alice Ärger-Øster", "Zürich office, 3rd floor",
                   uac=NORMAL, password=passwords["alice"],
                   extra={"uidNumber": "10001", "loginShell": "/bin/bash",
                          "unixHomeDirectory": "/home/alice"})
    bob = f.user("bob", "Bob Semi", "ops; night shift", uac=NORMAL, password=passwords["bob"],
                 extra={"homeDirectory": "\\\\files\\bob"})
    carol = f.user("carol", "Carol Off", "left in spring", uac=NORMAL | DISABLED | PASSWD_NOTREQD)
    dave = f.user("dave", "Dave Builder", "build machine owner",
                  extra={"unixHomeDirectory": "/home/dave", "homeDirectory": "\\\\files\\dave",
                         "loginShell": "/bin/sh"})
    f.user("q(ue)ry", "Query Parens", "needs escaping", cn="Star*(Q)\\\\Back")

    agents = f.group("Build Agents", GLOBAL, [dave], "machines that build",
                     extra={"gidNumber": "20001"})
    f.db.modify_ldif("dn: %s\nchangetype: modify\nreplace: primaryGroupID\nprimaryGroupID: %d\n"
                     % (dave, f.rid(agents)))
    f.group("Lab Printers", DOMAIN_LOCAL, [alice, agents], "printers in the lab")
    crew = f.group("Backup Crew", GLOBAL, [bob], "night backups")
    f.add_members("CN=Backup Operators,CN=Builtin," + f.base, [crew])
    f.group("All Staff", UNIVERSAL, [alice, bob], "everyone")

    ring_a = f.group("Ring A", GLOBAL, [], "nesting cycle")
    ring_b = f.group("Ring B", GLOBAL, [ring_a], "nesting cycle")
    ring_c = f.group("Ring C", GLOBAL, [ring_b, carol], "nesting cycle")
    f.add_members(ring_a, [ring_c])

    fill_audit(f)
    fill_findings(f)

    bulk = [f.user("bulk%04d" % i, "Bulk %d" % i) for i in range(1, 1601)]
    f.group("Big Group", GLOBAL, bulk, "more members than one range holds")


def fill_audit(f):
    """An account of each status an audit reads; lockme is locked out by the tests' wrong
    passwords, past the threshold of a password policy that applies to it alone."""
    lockme = f.user("lockme", "Lock Me", "locked out by the tests", uac=NORMAL,
                    password=new_password())
    expired = f.user("expired", "Ex Pired", "expired in 2020", uac=NORMAL,
                     password=new_password())
    # 1 January 2020, 00:00 UTC, as a FILETIME.
    f.db.modify_ldif("dn: %s\nchangetype: modify\nreplace: accountExpires\n"
                     "accountExpires: 132223104000000000\n" % expired)
    mustchange = f.user("mustchange", "Must Change", "password to change", uac=NORMAL,
                        password=new_password())
    f.db.modify_ldif("dn: %s\nchangetype: modify\nreplace: pwdLastSet\npwdLastSet: 0\n"
                     % mustchange)
    nestadmin = f.user("nestadmin", "Nest Admin", "admin through a nested group", uac=NORMAL,
                       password=new_password())
    tier0 = f.group("Tier Zero", GLOBAL, [nestadmin], "nested into Domain Admins")
    f.add_members("CN=Domain Admins,CN=Users," + f.base, [tier0])
    half_hour = str(-30 * 60 * 10**7)
    f.db.add({"dn": "CN=Quendry Lockout,CN=Password Settings Container,CN=System," + f.base,
              "objectClass": "msDS-PasswordSettings",
              "msDS-PasswordSettingsPrecedence": "1",
              "msDS-PasswordReversibleEncryptionEnabled": "FALSE",
              "msDS-PasswordHistoryLength": "0",
              "msDS-PasswordComplexityEnabled": "FALSE",
              "msDS-MinimumPasswordLength": "0",
              "msDS-MinimumPasswordAge": "0",
              "msDS-MaximumPasswordAge": str(-365 * 86400 * 10**7),
              "msDS-LockoutThreshold": "2",
              "msDS-LockoutObservationWindow": half_hour,
              "msDS-LockoutDuration": half_hour,
              "msDS-PSOAppliesTo": lockme})


def fill_findings(f):
    """An account for each finding the directory's attributes give; dave's primary group
    (Build Agents) is the unusual one."""
    svc = f.user("svcweb", "Web Service", "runs the intranet", uac=NORMAL,
                 password=new_password())
    f.db.modify_ldif("dn: %s\nchangetype: modify\nadd: servicePrincipalName\n"
                     "servicePrincipalName: HTTP/web.quendry.test\n" % svc)
    f.user("nopreauth", "No Preauth", "no Kerberos pre-authentication",
           uac=NORMAL | DONT_REQ_PREAUTH, password=new_password())
    f.user("delegator", "Delegator", "trusted for delegation",
           uac=NORMAL | TRUSTED_FOR_DELEGATION, password=new_password())
    f.user("reversible", "Reversible", "reversible encryption",
           uac=NORMAL | ENCRYPTED_TEXT_PWD_ALLOWED, password=new_password())
    orphan = f.user("orphan", "Or Phan", "was an admin once", uac=NORMAL,
                    password=new_password())
    f.db.modify_ldif("dn: %s\nchangetype: modify\nreplace: adminCount\nadminCount: 1\n"
                     % orphan)
    exadmin = f.user("exadmin", "Ex Admin", "disabled, still in Domain Admins",
                     uac=NORMAL | DISABLED, password=new_password())
    f.add_members("CN=Domain Admins,CN=Users," + f.base, [exadmin])
    # A group that kept adminCount after leaving the protected groups; Tier Zero keeps it
    # by right, nested into Domain Admins.
    former = f.group("Former Admins", GLOBAL, [], "was in Domain Admins once")
    f.db.modify_ldif("dn: %s\nchangetype: modify\nreplace: adminCount\nadminCount: 1\n"
                     % former)
    f.db.modify_ldif("dn: CN=Tier Zero,%s\nchangetype: modify\nreplace: adminCount\n"
                     "adminCount: 1\n" % f.ou)
    # guesser's wrong passwords are counted (Samba counts none without a lockout threshold)
    # by a policy of its own that never locks it out within a test.
    guesser = f.user("guesser", "Guess Er", "gives wrong passwords", uac=NORMAL,
                     password=new_password())
    half_hour = str(-30 * 60 * 10**7)
    f.db.add({"dn": "CN=Quendry Counting,CN=Password Settings Container,CN=System," + f.base,
              "objectClass": "msDS-PasswordSettings",
              "msDS-PasswordSettingsPrecedence": "2",
              "msDS-PasswordReversibleEncryptionEnabled": "FALSE",
              "msDS-PasswordHistoryLength": "0",
              "msDS-PasswordComplexityEnabled": "FALSE",
              "msDS-MinimumPasswordLength": "0",
              "msDS-MinimumPasswordAge": "0",
              "msDS-MaximumPasswordAge": str(-365 * 86400 * 10**7),
              "msDS-LockoutThreshold": "1000",
              "msDS-LockoutObservationWindow": half_hour,
              "msDS-LockoutDuration": half_hour,
              "msDS-PSOAppliesTo": guesser})


def fill_bench(f):
    users = [f.user("bu%05d" % i, "Bench User %d" % i, "bench account %d" % i)
             for i in range(1, 20001)]
    for g in range(500):
        members = [users[(g * 97 + k * 101) % len(users)] for k in range(200)]
        f.group("bg%03d" % g, DOMAIN_LOCAL if g % 5 == 0 else GLOBAL,
                sorted(set(members)), "bench group %d" % g)


def main():
    smb_conf, sam, secrets_dir, what = sys.argv[1:5]
    lp = LoadParm()
    lp.load(smb_conf)
    db = SamDB(url=sam, session_info=system_session(), lp=lp)
    base = str(db.domain_dn())
    admin = new_password()
    save_password(secrets_dir, "Administrator", admin)

    db.transaction_start()
    try:
        db.setpassword("(sAMAccountName=Administrator)", admin)
        # samba adds the LDAP service names itself some time after it starts; the tests
        # may not wait for that.
        dc = "CN=QDC1,OU=Domain Controllers," + base
        db.modify_ldif("dn: %s\nchangetype: modify\nadd: servicePrincipalName\n"
                       "servicePrincipalName: ldap/qdc1.quendry.test\n"
                       "servicePrincipalName: ldap/QDC1\n" % dc)
        db.add({"dn": "OU=Quendry," + base, "objectClass": "organizationalUnit"})
        f = Filler(db, base)
        if what == "tests":
            fill_tests(f, secrets_dir)
        elif what == "bench":
            fill_bench(f)
        else:
            raise SystemExit("populate.py: tests or bench, not " + what)
    except BaseException:
        db.transaction_cancel()
        raise
    db.transaction_commit()


if __name__ == "__main__":
    main()
