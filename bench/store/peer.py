"""The peer of bench/store: notmuch (Debian's notmuch and python3-notmuch2) over the same messages.

    /usr/bin/python3 peer.py MAILDIR ROUNDS QUERIES_JSON

MAILDIR holds the messages the store was given (cur/). Indexes them with
`notmuch new` (timed), then, with the database opened once, times each query
of QUERIES_JSON ({"name": ["messages" | "threads", "notmuch query"]}) as the
newest 100 results with the fields a list shows. Prints one JSON object.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import notmuch2

maildir, rounds, queries = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])
LIMIT = 100

with tempfile.TemporaryDirectory(prefix="varnoke-notmuch-") as work:
    config = os.path.join(work, "config")
    with open(config, "w") as f:
        f.write(f"[database]\npath={maildir}\n[new]\ntags=inbox;\n[user]\nname=Bench\nprimary_email=bench@bench.test\n")
    env = {**os.environ, "NOTMUCH_CONFIG": config}
    start = time.perf_counter()
    subprocess.run(["notmuch", "new", "--quiet"], env=env, check=True)
    index_seconds = time.perf_counter() - start

    out = {"indexSeconds": index_seconds}
    with notmuch2.Database(maildir, mode=notmuch2.Database.MODE.READ_ONLY, config=config) as db:
        out["messages"] = db.count_messages("*")
        for name, (kind, query) in queries.items():
            times = []
            rows = 0
            for i in range(rounds + 3):
                t0 = time.perf_counter()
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
                if i >= 3:
                    times.append((time.perf_counter() - t0) * 1000)
            times.sort()
            out[name] = {
                "median": times[len(times) // 2],
                "p95": times[min(len(times) - 1, int(len(times) * 0.95))],
                "rows": rows,
            }
    print(json.dumps(out))
