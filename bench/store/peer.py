"""The peer of bench/store: notmuch (Debian's notmuch and python3-notmuch2) over the same messages.

    /usr/bin/python3 peer.py MAILDIR QUERIES_JSON

MAILDIR holds the messages the store was given (cur/). Indexes them with
`notmuch new` and prints one JSON line: {"indexSeconds", "messages"}. Then,
with the database opened once, answers each line NAME read from stdin (a key
of QUERIES_JSON, {"name": ["messages" | "threads", "notmuch query"]}) by
reading that query's newest 100 results with the fields a list shows, once,
and printing {"ms", "rows"}; so the benchmark can time its own rounds and the
peer's one after the other.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import notmuch2

maildir, queries = sys.argv[1], json.loads(sys.argv[2])
LIMIT = 100


def newest(db, kind, query):
    rows = 0
    if kind == "threads":
        for t in db.threads(query, sort=notmuch2.Database.SORT.NEWEST_FIRST):
            (t.threadid, t.first, t.last, t.matched, t.authors, t.subject)
            rows += 1
            if rows == LIMIT:
                break
    else:
        for m in db.messages(query, sort=notmuch2.Database.SORT.NEWEST_FIRST):
            (m.messageid, m.date, m.header("from"), m.header("subject"), m.path)
            rows += 1
            if rows == LIMIT:
                break
    return rows


with tempfile.TemporaryDirectory(prefix="varnoke-notmuch-") as work:
    config = os.path.join(work, "config")
    with open(config, "w") as f:
        f.write(f"[database]\npath={maildir}\n[new]\ntags=inbox;\n[user]\nname=Bench\nprimary_email=bench@bench.test\n")
    env = {**os.environ, "NOTMUCH_CONFIG": config}
    start = time.perf_counter()
    subprocess.run(["notmuch", "new", "--quiet"], env=env, check=True)
    index_seconds = time.perf_counter() - start
    with notmuch2.Database(maildir, mode=notmuch2.Database.MODE.READ_ONLY, config=config) as db:
        print(json.dumps({"indexSeconds": index_seconds, "messages": db.count_messages("*")}), flush=True)
        for line in sys.stdin:
            kind, query = queries[line.strip()]
            t0 = time.perf_counter()
            rows = newest(db, kind, query)
            print(json.dumps({"ms": (time.perf_counter() - t0) * 1000, "rows": rows}), flush=True)
