"""Reads a mailbox over IMAP with Python's imaplib, as an independent peer of the app.

Reads a JSON request on stdin: {"host", "port", "ca", "user", "password", "ask", "mailbox"?}
and prints a JSON answer: for "list" the mailbox names (modified UTF-7, as the server has
them); for "subjects" the Subject lines of the mailbox, in UID order; "create" makes the
mailbox.
"""
import email
import imaplib
import json
import re
import ssl
import sys

req = json.load(sys.stdin)
ctx = ssl.create_default_context(cadata=req["ca"])
imap = imaplib.IMAP4_SSL(req["host"], req["port"], ssl_context=ctx)
imap.login(req["user"], req["password"])
try:
    if req["ask"] == "create":
        typ, data = imap.create('"%s"' % req["mailbox"])
        print(json.dumps(typ == "OK"))
    elif req["ask"] == "list":
        _, lines = imap.list()
        names = []
        for line in lines:
            m = re.match(rb'\((?P<flags>[^)]*)\) (?P<delim>"[^"]*"|NIL) (?P<name>.+)$', line)
            name = m.group("name").decode()
            names.append(name[1:-1].replace('\\"', '"') if name.startswith('"') else name)
        print(json.dumps(sorted(names)))
    else:
        typ, _ = imap.select('"%s"' % req["mailbox"], readonly=True)
        subjects = []
        if typ == "OK":
            _, data = imap.uid("search", None, "ALL")
            for uid in data[0].split():
                _, parts = imap.uid("fetch", uid, "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
                # Untagged FETCH answers about flags may come first: the header is the one with a literal.
                literal = next(p for p in parts if isinstance(p, tuple))
                msg = email.message_from_bytes(literal[1])
                subjects.append(str(msg.get("Subject", "")))
        print(json.dumps(subjects))
finally:
    imap.logout()
