"""Checks quendry.exe's JSON export over the scripted netapi32: every row, in order, and
the account flags of level 3 (or, with "level2", their absence)."""
import json
import sys

rows = json.load(open(sys.argv[1], encoding="utf-8"))
level3 = sys.argv[2:] != ["level2"]
names = [(r["kind"], r["name"]) for r in rows]
expected = [("user", "ann"), ("user", "bob"), ("user", "x" * 300), ("user", "zo\u00eb"),
            ("user", "eve"), ("localGroup", "Staff"), ("localGroup", "Empty"),
            ("localGroup", "Broken"), ("localGroup", "Administrators"), ("globalGroup", "None")]
assert names == expected, names
by = {(r["kind"], r["name"]): r for r in rows}
ann = by[("user", "ann")]
assert ann["memberships"] == ["Staff", "Administrators"], ann
assert ann["fullName"] == "Ann \u00c5ngstr\u00f6m", ann
assert ann["comment"] == "first; with a semicolon", ann
assert ann["lastLogon"] == "2024-03-09T12:00:00Z", ann
assert ann["logonCount"] == 7, ann
assert by[("user", "bob")]["lastLogon"] is None, by[("user", "bob")]
# The home folder where the system gives one; netapi32 gives no shell and no creation time.
assert ann["homeDirectory"] == "\\\\files\\home\\ann", ann
assert by[("user", "bob")]["homeDirectory"] == "", by[("user", "bob")]
assert "shell" not in ann and "created" not in ann, ann
# The RID at level 3; level 2 has none.
assert ann.get("id") == (1000 if level3 else None), ann
assert by[("user", "eve")].get("id") == (1004 if level3 else None), by[("user", "eve")]
# A failed query leaves out what it would add; a refused long name has none.
assert by[("user", "eve")]["memberships"] == ["None"], by[("user", "eve")]
assert by[("user", "x" * 300)]["memberships"] == []
# Members over two pages; a group without members; one whose query fails.
assert by[("localGroup", "Staff")]["memberships"] == [
    "SCRIPTED\\ann", "SCRIPTED\\bob", "SCRIPTED\\zo\u00eb"], by[("localGroup", "Staff")]
assert by[("localGroup", "Staff")]["comment"] == "The staff"
assert by[("localGroup", "Empty")]["memberships"] == []
assert by[("localGroup", "Broken")]["memberships"] == []
none = by[("globalGroup", "None")]
assert len(none["memberships"]) == 1 and none["memberships"][0].endswith("\\eve"), none
# Wine's account lookup knows none of these names: the SID column holds the system's text.
assert ann["sid"] == "No mapping between account names and security IDs was done.", ann

users = {r["name"]: r for r in rows if r["kind"] == "user"}
if level3:
    # Status from the flags, in the cells' order; a user without any is enabled.
    status = {name: r["status"] for name, r in users.items()}
    assert status == {"ann": [], "bob": ["disabled"], "x" * 300: ["lockedOut"],
                      "zo\u00eb": ["accountExpired", "passwordExpired", "passwordNotRequired"],
                      "eve": []}, status
    assert users["zo\u00eb"]["accountExpires"] == "2024-01-01T00:00:00Z", users["zo\u00eb"]
    assert users["ann"]["passwordLastSet"] < users["bob"]["passwordLastSet"], users["ann"]
    # Privileged by the aliases' SIDs (held directly or through a global group) and by the
    # privilege level; a failed query with an ordinary level leaves it unknown.
    privileged = {name: r.get("privileged") for name, r in users.items()}
    assert privileged == {"ann": ["Administrators"], "bob": ["Backup Operators"],
                          "x" * 300: None, "zo\u00eb": [], "eve": ["Administrators"]}, privileged
else:
    for name, r in users.items():
        for key in ("status", "passwordLastSet", "privileged"):
            assert r.get(key) is None, (name, key, r)
print("scripted export: %d rows as scripted" % len(rows))
