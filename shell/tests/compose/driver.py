"""The composer in the real GTK shell, run by scripts/suites/gtk-compose
inside its own D-Bus session and X server, with HOME and the XDG folders in
a temporary root. A first run stores a mailbox; the second opens the
composer and, each time the page asks (a file compose-test/<step> in the
mail folder), types into the focused field with real X key presses
(xdotool). Prints one line per check and the figures the page measured."""
import json
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "support"))
from suite import Checks, finish_app, wait_for  # noqa: E402
smoke_bin = os.environ["VARNOKE_SMOKE_BIN"]
root = os.environ["VARNOKE_TEST_ROOT"]
app_data = os.path.join(os.environ["XDG_DATA_HOME"], "com.helmardtronix.varnokemail")
steps = os.path.join(app_data, "mail", "compose-test")
records = os.path.join(root, "records")
os.makedirs(records, exist_ok=True)

check = Checks()


def run(script, timeout=150):
    result_file = os.path.join(root, script + ".json")
    log = open(os.path.join(records, script + ".log"), "w")
    proc = subprocess.Popen([smoke_bin, "--script", os.path.join(here, script), "--result", result_file,
                             "--timeout", str(timeout)], stdout=subprocess.DEVNULL, stderr=log)
    return proc, result_file


def finish(proc, result_file, wait=180):
    code, result, _ = finish_app(proc, result_file, wait)
    check.page(result)
    return code, result.get("page") or {}


def xdo(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=60)


def focus_window():
    found = xdo("search", "--sync", "--onlyvisible", "--name", "Varnoke Mail")
    ids = found.stdout.split()
    if ids:
        xdo("windowfocus", "--sync", ids[0])
    return ids


def drag_file():
    """Drags a file from a second X client (at the top left) to the middle of the app's window."""
    path = os.path.join(root, "dragged notes.txt")
    with open(path, "w") as f:
        f.write("dragged notes\n")
    source = subprocess.Popen([sys.executable, os.path.join(here, "..", "desktop", "file_drag_source.py"), path],
                              stdout=subprocess.PIPE, stderr=open(os.path.join(records, "drag-source.log"), "w"),
                              text=True)
    try:
        if source.stdout.readline().strip() != "ready":
            check("the drag source started", False, None)
            return
        found = xdo("search", "--sync", "--onlyvisible", "--name", "drag source").stdout.split()
        if found:
            xdo("windowmove", "--sync", found[0], "0", "0")
            xdo("windowraise", found[0])
        time.sleep(0.5)
        xdo("mousemove", "--sync", "60", "60", "mousedown", "1")
        for x, y in ((90, 90), (200, 200), (400, 300), (600, 400), (620, 420)):
            xdo("mousemove", "--sync", str(x), str(y))
            time.sleep(0.15)
        time.sleep(0.5)
        xdo("mouseup", "1")
        time.sleep(1)
    finally:
        source.terminate()
        source.wait()


code, _ = finish(*run("setup.js"))
check("the setup run ends with 0", code == 0, code)

proc, result_file = run("typing.js")
typed = {"to": [["type", "--delay", "40", "bob@example.org"]],
         "subject": [["type", "--delay", "40", "Typed in GTK"]],
         # Letters outside the keymap are typed by remapping a spare key each time: slowly, or some get lost.
         "body": [["type", "--delay", "60", "I recieve the "], ["type", "--delay", "250", "σπιτι"],
                  ["type", "--delay", "60", " today "]],
         "send": [["key", "ctrl+Return"]],
         "drag": None}
for step, presses in typed.items():
    if not wait_for(lambda: os.path.exists(os.path.join(steps, step)), 90):
        check(f"the page got ready for {step}", False, None)
        break
    if step == "drag":
        drag_file()
        continue
    focus_window()
    for keys in presses:
        done = xdo(*keys)
        if done.returncode != 0:
            check(f"xdotool typed the {step}", False, done.stderr[-200:])
code, page = finish(proc, result_file)
check("the typing run ends with 0", code == 0, code)
if page.get("figures"):
    print("figures " + json.dumps(page["figures"]), flush=True)

sys.exit(check.summary())
