"""Desktop behaviour of the real GTK shell, run by scripts/suites/gtk-desktop
inside its own D-Bus session and X server, with HOME and the XDG folders in a
temporary root. Stand-ins on the session bus: python-dbusmock's notification
daemon and a FileManager1 object; the default browser, mail program, PDF
viewer and folder opener are one recording .desktop entry, so what the shell
opens is observed, not launched.

Prints one line per check ("ok   name" / "FAIL name: detail")."""
import json
import os
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "support"))
from suite import Checks, finish_app, read, record_openings, wait_for  # noqa: E402
smoke_bin = os.environ["VARNOKE_SMOKE_BIN"]
desktop_bin = os.environ["VARNOKE_DESKTOP_BIN"]
root = os.environ["VARNOKE_TEST_ROOT"]
data_home = os.environ["XDG_DATA_HOME"]
app_data = os.path.join(data_home, "com.helmardtronix.varnokemail")
records = os.path.join(root, "records")
os.makedirs(records, exist_ok=True)

check = Checks()

# The recording handler for web and mail links, PDFs and folders.
opened_log = record_openings(root, records, ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                                             "application/pdf", "inode/directory"])

mocks = []


def start_mock(args, log):
    proc = subprocess.Popen([sys.executable, "-m", "dbusmock", "-l", log, *args],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mocks.append(proc)
    return proc


def has_owner(name):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
                         capture_output=True, text=True)
    return "true" in out.stdout


def page_script(script):
    """The page script behind the shared helpers (page-helpers.js), as the one file the smoke build's --script runs."""
    joined = os.path.join(root, "scripts", os.path.basename(script))
    os.makedirs(os.path.dirname(joined), exist_ok=True)
    with open(joined, "w") as f:
        f.write(read(os.path.join(here, "page-helpers.js")) + "\n" + read(os.path.join(here, script)))
    return joined


def run_app(script, extra_env=None, args=(), timeout=90, cwd=None):
    """Runs the smoke build on a page script; returns (exit code, result, seconds from result to exit)."""
    result_file = os.path.join(root, "result.json")
    if os.path.exists(result_file):
        os.remove(result_file)
    env = dict(os.environ, **(extra_env or {}))
    started = time.monotonic()
    proc = subprocess.Popen([smoke_bin, "--script", page_script(script), "--result", result_file,
                             "--timeout", str(timeout), *args], env=env, cwd=cwd,
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(records, script + ".log"), "w"))
    return proc, result_file, started




try:
    # Links and the desktop services.
    notify_log = os.path.join(records, "notify.log")
    fm_log = os.path.join(records, "filemanager.log")
    start_mock(["-t", "notification_daemon"], notify_log)
    start_mock(["org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"],
               fm_log)
    wait_for(lambda: has_owner("org.freedesktop.Notifications") and has_owner("org.freedesktop.FileManager1"), 10)
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                    "/org/freedesktop/FileManager1", "--method", "org.freedesktop.DBus.Mock.AddMethod", "",
                    "ShowItems", "ass", "", ""], capture_output=True, check=True)
    pdf_out = os.path.join(root, "printed.pdf")
    proc, result_file, _ = run_app("links-and-services.js",
                                   {"VARNOKE_TEST_DIALOG": "cancel", "VARNOKE_TEST_PRINT_TO": pdf_out})
    code, result, _ = finish_app(proc, result_file)
    check.page(result)
    check("the shell ends with 0 after the services run", code == 0, code)
    wait_for(lambda: read(opened_log).count("\n") >= 3, 5)
    opened = read(opened_log).splitlines()
    check("the blank-target link reached the default browser", "https://example.org/blank-target" in opened, opened)
    check("window.open's https link reached the default browser", "https://example.org/window-open" in opened, opened)
    check("a refused navigation opens nothing", "https://example.org/navigated" not in opened, opened)
    check("open_url opened the link exactly as given", "HTTPS://EXAMPLE.ORG/Upper" in opened, opened)
    pdfs = [o for o in opened if o.endswith("/invoice.pdf")]
    check("open_file gave the default viewer a copy under cache/opened",
          len(pdfs) == 1 and "/cache/opened/" in pdfs[0] and os.path.isfile(pdfs[0].removeprefix("file://")), opened)
    check("nothing else was opened (no mailto:, about: or refused link)",
          not any(o.startswith(("mailto:", "about:", "ftp:")) or o.endswith("setup.exe") for o in opened), opened)
    notices = read(notify_log)
    check("notify reached the notification daemon with its title and body",
          "Notify" in notices and "New mail" in notices and "From Ann: Grüße" in notices, notices[-400:])
    check("the page's own Notification object reaches no daemon", "own notice" not in notices, notices[-400:])
    shown = read(fm_log)
    check("reveal_data asked the file manager to show the mail folder",
          "ShowItems" in shown and "com.helmardtronix.varnokemail/mail" in shown, shown[-400:])
    head = open(pdf_out, "rb").read(5) if os.path.exists(pdf_out) else b""
    check("print_page printed the page to a PDF", head == b"%PDF-", head.decode("latin-1"))

    # Without a notification daemon, notify is still no error.
    for m in mocks:
        m.terminate()
        m.wait()
    mocks.clear()
    wait_for(lambda: not has_owner("org.freedesktop.Notifications"), 5)
    with open(os.path.join(root, "notify-only.js"), "w") as f:
        f.write('const r = await window.__VARNOKE_SHELL__.invoke("notify", {title: "t", body: "b"})'
                '.then((v) => ({v}), (e) => ({e: String(e)}));\n'
                'const s = await window.__VARNOKE_SHELL__.invoke("reveal_data", null)'
                '.then((v) => ({v}), (e) => ({e: String(e)}));\n'
                'return {checks: [{name: "notify without a notification daemon answers null", '
                'ok: r.v === null, detail: r}, {name: "reveal_data without a file manager answers null", '
                'ok: s.v === null, detail: s}]};\n')
    os.remove(opened_log)
    proc, result_file, _ = run_app(os.path.join(root, "notify-only.js"))
    code, result, _ = finish_app(proc, result_file)
    check.page(result)
    folder_opened = wait_for(lambda: read(opened_log).strip(), 5)
    check("without a file manager the data folder itself is opened",
          folder_opened.removeprefix("file://") == app_data, folder_opened)

    # Ctrl-, Shift- and middle-clicks on a plain link, as real X input.
    if os.path.exists("/usr/bin/xdotool"):
        os.remove(opened_log) if os.path.exists(opened_log) else None
        proc, result_file, _ = run_app("modified-clicks.js")
        for i, keys in enumerate([("ctrl", "1"), ("shift", "1"), (None, "2")]):
            ready = os.path.join(app_data, "mail", "clicks-test", f"ready-{i}")
            if not wait_for(lambda: os.path.exists(ready), 30):
                break
            key, button = keys
            cmd = ["xdotool", "mousemove", "600", "400"]
            cmd += (["keydown", key, "click", button, "keyup", key] if key else ["click", button])
            subprocess.run(cmd, capture_output=True)
        code, result, _ = finish_app(proc, result_file)
        check.page(result)
        wait_for(lambda: read(opened_log).count("\n") >= 3, 5)
        opened = read(opened_log).splitlines()
        for what in ("ctrl-click", "shift-click", "middle-click"):
            check(f"a {what} on a plain link goes to the browser", f"https://example.org/{what}" in opened, opened)
    else:
        check("xdotool is installed", False, None)

    # The quit handshake, answered: one event, and the program ends on quit_now.
    events_file = os.path.join(app_data, "mail", "quit-test", "events.txt")
    proc, result_file, _ = run_app("quit-answered.js")
    code, result, after = finish_app(proc, result_file)
    check.page(result)
    events = read(events_file)
    check("a held quit tells the page once", events.startswith("events=1 "), events)
    check("the window stays until the page's quit_now, then the program ends with 0",
          code == 0 and 1.5 <= after < 10, {"code": code, "seconds": after})

    # The quit handshake, never answered: the fallback ends the program.
    proc, result_file, _ = run_app("quit-unanswered.js")
    code, result, after = finish_app(proc, result_file, wait=40)
    check.page(result)
    check("a page that never answers is ended about 12 s after the quit",
          code == 0 and 11 <= after < 20, {"code": code, "seconds": after})

    # With the restart mark, quit_now starts the program again, without the
    # arguments of the first run: the test build then stops at its usage line.
    proc, result_file, _ = run_app("quit-answered.js", {"VARNOKE_TEST_RESTART": "1"})
    code, result, _ = finish_app(proc, result_file)
    log = read(os.path.join(records, "quit-answered.js.log"))
    check("quit_now with the restart mark re-executes the program without its arguments",
          code == 2 and "usage: varnoke-mail-smoke" in log, {"code": code, "log": log[-300:]})

    # update_restart goes through the quit handshake, then restarts.
    proc, result_file, _ = run_app("update-restart.js")
    code, result, _ = finish_app(proc, result_file)
    check.page(result)
    log = read(os.path.join(records, "update-restart.js.log"))
    events = read(os.path.join(app_data, "mail", "update-test", "events.txt"))
    check("update_restart tells the page once, then starts the program again after its quit_now",
          events == "events=1" and code == 2 and "usage: varnoke-mail-smoke" in log,
          {"events": events, "code": code, "log": log[-300:]})

    # A quit the system orders ends the program at once, hook or not.
    ready = os.path.join(app_data, "mail", "sigterm-test", "ready")
    proc, result_file, _ = run_app("quit-by-signal.js")
    if wait_for(lambda: os.path.exists(ready), 60):
        sent = time.monotonic()
        proc.terminate()
        code, _, _ = finish_app(proc, result_file, wait=20)
        took = time.monotonic() - sent
        told = os.path.exists(os.path.join(app_data, "mail", "sigterm-test", "told"))
        check("SIGTERM ends the program at once with 0 while the quit is hooked, without telling the page",
              code == 0 and took < 5 and not told, {"code": code, "seconds": took, "told": told})
    else:
        finish_app(proc, result_file, wait=1)
        check("the hooked instance got ready", False, read(os.path.join(records, "quit-by-signal.js.log"))[-400:])

    # A second launch hands its file and link to the running instance.
    work = os.path.join(root, "launch-folder")
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "notes.txt"), "w") as f:
        f.write("hello notes")
    ready = os.path.join(app_data, "mail", "handoff-test", "ready")
    proc, result_file, _ = run_app("second-launch.js", {"VARNOKE_TEST_UNIQUE": "1"})
    if wait_for(lambda: os.path.exists(ready), 60):
        second = subprocess.run([desktop_bin, "notes.txt", "mailto:bob@example.org?subject=Hi", "--flag",
                                 "missing.txt"], cwd=work, capture_output=True, text=True, timeout=30)
        check("the second launch hands over and ends with 0", second.returncode == 0,
              {"code": second.returncode, "stderr": second.stderr[-300:]})
    else:
        check("the first instance got ready", False, read(os.path.join(records, "second-launch.js.log"))[-400:])
    code, result, _ = finish_app(proc, result_file)
    check.page(result)
    check("the first instance ends with 0", code == 0, code)

    # The mailto: handler and the file-manager item. Each first instance runs
    # from a copy of the test build; once its files name that copy, the copy
    # becomes a wrapper that starts the desktop build, so what other programs
    # start hands over to the running instance. The item's run is from a path
    # with a space and quotes.
    steps = os.path.join(app_data, "mail", "integration-test")
    ours = "com.helmardtronix.varnokemail.desktop"
    script = os.path.join(data_home, "nautilus", "scripts", "Send with Varnoke Mail")

    def at_step(n):
        return wait_for(lambda: os.path.exists(os.path.join(steps, f"ready-{n}")), 60)

    def go(n):
        with open(os.path.join(steps, f"go-{n}"), "w") as f:
            f.write("go")

    def default_mailto():
        return subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/mailto"], capture_output=True,
                              text=True).stdout.strip()

    def start_copy(folder, script, env=None):
        os.makedirs(folder, exist_ok=True)
        copy = os.path.join(folder, "varnoke-mail-smoke")
        shutil.copy2(smoke_bin, copy)
        result_file = os.path.join(root, "result.json")
        if os.path.exists(result_file):
            os.remove(result_file)
        proc = subprocess.Popen([copy, "--script", page_script(script), "--result", result_file,
                                 "--timeout", "120"], env=dict(os.environ, VARNOKE_TEST_UNIQUE="1", **(env or {})),
                                stdout=subprocess.DEVNULL, stderr=open(os.path.join(records, script + ".log"), "w"))
        return proc, result_file, copy

    def become_wrapper(copy):
        os.remove(copy)
        with open(copy, "w") as f:
            f.write(f'#!/bin/sh\nexec "{desktop_bin}" "$@"\n')
        os.chmod(copy, 0o755)

    unique = dict(os.environ, VARNOKE_TEST_UNIQUE="1")
    proc, result_file, copy = start_copy(os.path.join(root, "bin"), "integration-mailto.js")
    if at_step(1):
        check("xdg-mime names our handler for mailto:", default_mailto() == ours, default_mailto())
        gio = subprocess.run(["gio", "mime", "x-scheme-handler/mailto"], capture_output=True, text=True).stdout
        check("gio names our handler as the default for mailto:", gio.splitlines()[:1] and ours in gio.splitlines()[0], gio)
        valid = subprocess.run(["desktop-file-validate", os.path.join(data_home, "applications", ours)],
                               capture_output=True, text=True)
        check("our desktop file passes desktop-file-validate", valid.returncode == 0 and not valid.stdout.strip(),
              valid.stdout + valid.stderr)
        become_wrapper(copy)
        opened = subprocess.run(["xdg-open", "mailto:ann@example.org?subject=From%20xdg-open"], capture_output=True,
                                text=True, timeout=30, env=unique)
        check("xdg-open of a mailto: link ends with 0", opened.returncode == 0, opened.stderr[-300:])
        go(1)
    if at_step(2):
        check("mail_default off gives mailto: back to the handler it replaced",
              default_mailto() == "varnoke-recorder.desktop", default_mailto())
        go(2)
    code, result, _ = finish_app(proc, result_file)
    check.page(result)

    proc, result_file, copy = start_copy(os.path.join(root, "my 'apps' \"dir\""), "integration-menu.js")
    if at_step(3):
        become_wrapper(copy)
        chosen = os.path.join(root, "chosen")
        os.makedirs(chosen, exist_ok=True)
        for name in ("-dash.txt", 'with space and "quotes".txt'):
            with open(os.path.join(chosen, name), "w") as f:
                f.write(name)
        ran = subprocess.run([script, "-dash.txt", 'with space and "quotes".txt'], cwd=chosen, capture_output=True,
                             text=True, timeout=30, env=unique)
        check("the file-manager script ends with 0", ran.returncode == 0, ran.stderr[-300:])
        go(3)
    if at_step(4):
        check("send_menu off takes the script away", not os.path.exists(script))
        go(4)
    code, result, _ = finish_app(proc, result_file)
    check.page(result)

    # Under KDE its own list outranks the common one GIO writes.
    kde_list = os.path.join(os.environ["XDG_CONFIG_HOME"], "kde-mimeapps.list")
    with open(kde_list, "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/mailto=varnoke-recorder.desktop\n")
    proc, result_file, _ = start_copy(os.path.join(root, "bin"), "integration-kde.js", env={"XDG_CURRENT_DESKTOP": "KDE"})
    code, result, _ = finish_app(proc, result_file)
    check.page(result)
    os.remove(kde_list)

    # Arguments of the first launch itself, relative ones against its folder.
    proc, result_file, _ = run_app("first-launch.js", cwd=work,
                                   args=("notes.txt", "-x", "mailto:dan@example.org", "elsewhere.txt"))
    code, result, _ = finish_app(proc, result_file)
    check.page(result)

    # A handed file replaced by a pipe after the launch, and a pipe in the
    # mail folder: the reads are refused without waiting, and the quit that
    # follows is not held by a read.
    with open(os.path.join(work, "handed.txt"), "w") as f:
        f.write("handed")
    pipe_dir = os.path.join(app_data, "mail", "pipe-test")
    os.makedirs(pipe_dir, exist_ok=True)
    os.mkfifo(os.path.join(pipe_dir, "pipe"))
    proc, result_file, _ = run_app("handoff-pipe.js", cwd=work, args=("handed.txt",))
    if wait_for(lambda: os.path.exists(os.path.join(pipe_dir, "ready")), 60):
        os.remove(os.path.join(work, "handed.txt"))
        os.mkfifo(os.path.join(work, "handed.txt"))
        with open(os.path.join(pipe_dir, "swapped"), "w") as f:
            f.write("1")
    else:
        check("the instance with a handed file got ready", False, read(os.path.join(records, "handoff-pipe.js.log"))[-400:])
    code, result, after = finish_app(proc, result_file, wait=30)
    check.page(result)
    check("after refusing both pipes the program quits at once with 0", code == 0 and after < 10,
          {"code": code, "seconds": after})
finally:
    for m in mocks:
        m.terminate()
        m.wait()

sys.exit(check.summary())
