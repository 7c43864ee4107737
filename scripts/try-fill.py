"""Fills a loopback IMAP mailbox for scripts/try: makes the folders and APPENDs the files.

Reads a JSON request on stdin: {"host", "port", "cert" (the server's own PEM), "user",
"password", "items": [{"mailbox", "path", "flags"}]}. Folder names use "/" between levels
and are sent with the server's own delimiter. Prints the number of messages stored.
"""
import imaplib
import json
import re
import ssl
import sys

req = json.load(sys.stdin)
ctx = ssl.create_default_context(cadata=req["cert"])
ctx.check_hostname = False
imap = imaplib.IMAP4_SSL(req["host"], req["port"], ssl_context=ctx)
imap.login(req["user"], req["password"])
_, listed = imap.list('""', '""')
match = re.match(rb'\([^)]*\) "(.)"', listed[0] or b"")
delimiter = match.group(1).decode() if match else "/"


def quoted(name):
    return '"%s"' % name.replace("\\", "\\\\").replace('"', '\\"')


made = set()
stored = 0
for item in req["items"]:
    mailbox = item["mailbox"].replace("/", delimiter)
    if mailbox != "INBOX" and mailbox not in made:
        parts = mailbox.split(delimiter)
        for i in range(1, len(parts) + 1):
            imap.create(quoted(delimiter.join(parts[:i])))
        made.add(mailbox)
    with open(item["path"], "rb") as f:
        data = f.read()
    flags = "(%s)" % " ".join(item["flags"]) if item["flags"] else None
    typ, _ = imap.append(quoted(mailbox), flags, None, data)
    if typ == "OK":
        stored += 1
imap.logout()
print(stored)
