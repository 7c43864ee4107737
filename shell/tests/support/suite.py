"""What the GTK suite drivers share: one line per check with the counts for
the summary line, reading a file that may not be there yet, waiting for a
condition, and one recording program in place of the desktop's handlers, so
that what the shell opens is observed, not launched."""
import json
import os
import subprocess
import time


class Checks:
    """Call with a name, whether it held and what was seen; `summary` prints the
    line scripts/test counts and answers the exit code."""

    def __init__(self):
        self.passed = self.failed = 0

    def __call__(self, name, ok, detail=None):
        if ok:
            self.passed += 1
            print(f"ok   {name}", flush=True)
        else:
            self.failed += 1
            print(f"FAIL {name}: {json.dumps(detail, ensure_ascii=False)[:400]}", flush=True)

    def page(self, result, ran="the page script ran"):
        """Counts the checks a page script reported, and its failure to run as one."""
        for c in (result.get("page") or {}).get("checks", []):
            self(c["name"], c["ok"], c.get("detail"))
        if "error" in result:
            self(ran, False, result["error"])

    def summary(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_for(fn, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = fn()
        if value:
            return value
        time.sleep(0.1)
    return fn()


def finish_app(proc, result_file, wait=60):
    """Waits for the app, killed after `wait` seconds; answers its exit code,
    the result its page script wrote (or {"error": ...}) and how many seconds
    before the exit that result was written."""
    try:
        code = proc.wait(timeout=wait)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = proc.wait()
    ended = time.time()
    try:
        with open(result_file) as f:
            result = json.load(f)
        written = os.stat(result_file).st_mtime
    except (OSError, ValueError) as e:
        result, written = {"error": str(e)}, ended
    return code, result, ended - written


def record_openings(root, records, types):
    """Makes one recording .desktop entry the default for `types` (in the XDG
    folders of the environment); answers the log it appends each opened
    argument to."""
    opened_log = os.path.join(records, "opened.log")
    recorder = os.path.join(root, "record-open")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{opened_log}"\n')
    os.chmod(recorder, 0o755)
    apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "varnoke-recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                f"Exec={recorder} %u\nMimeType={';'.join(types)};\nNoDisplay=true\n")
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"{t}=varnoke-recorder.desktop\n" for t in types))
    return opened_log
