"""The message reader inside the real GTK shell, run by scripts/suites/gtk-reader
in its own D-Bus session and X server: the reader fixture over the shell's
own channel and store, a hostile message fed to the body frame and through
the sanitiser (two watched loopback servers must see no connection), and
real input in the frame: Ctrl+P prints to PDF, a link click goes to the
default browser, Backspace deletes the message.

Prints one line per check ("ok   name" / "FAIL name: detail")."""
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "..", "shell", "tests", "support"))
from suite import Checks, finish_app, read, record_openings, wait_for  # noqa: E402
smoke_bin = os.environ["VARNOKE_SMOKE_BIN"]
root = os.environ["VARNOKE_TEST_ROOT"]
data_home = os.environ["XDG_DATA_HOME"]
app_data = os.path.join(data_home, "com.helmardtronix.varnokemail")
records = os.path.join(root, "records")
os.makedirs(records, exist_ok=True)
check = Checks()


# Links go to one recording handler instead of a browser.
opened_log = record_openings(root, records, ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto"])


class Watched(http.server.ThreadingHTTPServer):
    """A loopback server that counts the connections it accepts."""
    connections = 0

    def get_request(self):
        got = super().get_request()
        self.connections += 1
        return got


class Quiet(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(404)
        self.end_headers()

    do_POST = do_GET

    def log_message(self, *args):
        pass


servers = []
for secure in (True, False):
    server = Watched(("127.0.0.1", 0), Quiet)
    if secure:
        cert, key = os.path.join(root, "cert.pem"), os.path.join(root, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    servers.append(server)
secure_server, plain_server = servers

script = os.path.join(root, "reader-steps.js")
ports = json.dumps({"https": secure_server.server_address[1], "http": plain_server.server_address[1]})
built = subprocess.run(["node", os.path.join(here, "build-script.mjs"), script, ports], capture_output=True, text=True)
check("the reader fixture builds as one page script", built.returncode == 0, built.stderr[-400:])

try:
    pdf = os.path.join(root, "printed.pdf")
    reader_pdf = pdf
    result_file = os.path.join(root, "result.json")
    env = dict(os.environ, VARNOKE_TEST_PRINT_TO=pdf)
    proc = subprocess.Popen([smoke_bin, "--script", script, "--result", result_file, "--timeout", "150"], env=env,
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(records, "reader.log"), "w"))

    def ready(n):
        return wait_for(lambda: os.path.exists(os.path.join(app_data, "mail", "reader-test", f"ready-{n}")), 90)

    def xdo(*args):
        subprocess.run(["xdotool", *args], capture_output=True)

    if ready(0):
        xdo("mousemove", "700", "500", "click", "1")
        time.sleep(0.3)
        xdo("key", "ctrl+p")
    if ready(1):
        xdo("mousemove", "700", "500", "click", "1")
    if ready(2):
        time.sleep(0.3)
        xdo("mousemove", "700", "600", "click", "1")
        time.sleep(0.3)
        xdo("key", "BackSpace")
    code, result, _ = finish_app(proc, result_file, 120)
    check.page(result)
    check("the shell ends with 0", code == 0, code)

    check("the watched servers saw no connection",
          secure_server.connections == 0 and plain_server.connections == 0,
          {"https": secure_server.connections, "http": plain_server.connections})
    opened = wait_for(lambda: read(opened_log).splitlines(), 5)
    check("a link clicked in the frame went to the default browser", "https://example.org/from-frame" in opened, opened)
    check("nothing of the hostile message was opened", not any("127.0.0.1" in o or o.startswith("javascript:") for o in opened), opened)
    def pdf_text(path):
        if not os.path.exists(path):
            return ""
        out = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True).stdout
        return " ".join(out.split())

    flat = pdf_text(reader_pdf)
    for want in ("Printed in the shell", "From Ann Lee <ann@example.com>", "To Bob <bob@example.com>", "The body to print."):
        check(f"the printed PDF holds {want!r}", want in flat, flat[:300])
    for unwanted in ("Show as plain text", "Save as .eml", "mallory"):
        check(f"the printed PDF holds nothing else ({unwanted!r})", unwanted not in flat, flat[:300])

    # A second start on the same data folder: the app's own window.
    os.remove(result_file)
    window_pdf = os.path.join(root, "printed-by-window.pdf")
    proc = subprocess.Popen([smoke_bin, "--script", os.path.join(here, "after-restart.js"), "--result", result_file,
                             "--timeout", "90"], env=dict(os.environ, VARNOKE_TEST_PRINT_TO=window_pdf),
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(records, "restart.log"), "w"))
    if ready(3):
        time.sleep(0.3)
        xdo("mousemove", "700", "500", "click", "1")
        time.sleep(0.3)
        xdo("key", "ctrl+p")
        time.sleep(2)
        xdo("key", "BackSpace")
    code, result, _ = finish_app(proc, result_file, 120)
    check.page(result, "the restart script ran")
    check("the restarted shell ends with 0", code == 0, code)
    flat = pdf_text(window_pdf)
    check("Ctrl+P in the main window's body frame printed its message",
          "Printed from the window" in flat and "The window printed this body." in flat and "Choose a message" not in flat, flat[:300])
finally:
    for s in servers:
        s.shutdown()

sys.exit(check.summary())
