#!/usr/bin/env python3
"""Soak run of the real vlapp against the loopback services.

    python3 tools/soak.py [--build BUILD] [--rounds N]

Starts the reference fill-out service, the reference Vidora service and the reference update
server on free loopback ports, and a small document server of its own; lays out a temporary
program folder with the built vlapp and a soak page as its web user interface, and starts vlapp
there under a private X server (Xvfb), with home, XDG and temporary folders of its own. The
desktop's opener is a stand-in that opens nothing and succeeds, so that downloaded documents
and the video service's browser step take their whole way.

The page drives the bridge in rounds. Each round delivers 1,000 application events (bridge
commands that answer with their event at once: 990 "modal-enabled"/"modal-disabled", 5
"save-consultant" and 5 "load-consultant" of a 20 KB data file with enciphered passwords), 10
document downloads, 2 fill-outs, 2 update checks and one video login; 100 rounds (the
default) make 100,000 events, 1,000 downloads, 200 fill-outs, 200 update checks and 100 logins.
After each round the page reports to this script, which samples vlapp's resident memory and
open file descriptors from /proc. At the end it prints the growth per thousand operations after
the warm-up (the first tenth of the rounds; a least-squares slope), the time taken, and checks
that every operation succeeded, that vlapp ends on SIGTERM and that no temporary file is left.
Exit code 0 when all holds and the growth stays under 1 MiB per thousand operations.
Not part of CI: it takes a few minutes of two busy cores.
"""

import argparse
import http.server
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

EVENTS_PER_ROUND = 1000
DATA_FILE_EVENTS_PER_ROUND = 10  # of the events: half saves, half loads
DOWNLOADS_PER_ROUND = 10
FILLOUTS_PER_ROUND = 2
CHECKS_PER_ROUND = 2
LOGINS_PER_ROUND = 1
OPERATIONS_PER_ROUND = EVENTS_PER_ROUND + DOWNLOADS_PER_ROUND + FILLOUTS_PER_ROUND + CHECKS_PER_ROUND + LOGINS_PER_ROUND
DOCUMENT_SIZE = 64 * 1024
GROWTH_LIMIT_KIB = 1024  # per thousand operations
ROUND_TIMEOUT_S = 120
# A downloaded document in the temporary folder: "<n>-XXXXXX.pdf".
DOCUMENT_NAME = re.compile(r"\d+-\w{6}\.pdf")

SOAK_PAGE = """<html><head><meta charset="utf-8"><title>Soak</title><script>
var soak = %(settings)s;
var pending = {};
var received = 0;
function triggerApplicationEvent(name, data) {
  ++received;
  var waiter = pending[name];
  if (waiter && waiter.isLast(data)) {
    delete pending[name];
    // The next step starts from the page's own turn, not inside vlapp's call into the page.
    setTimeout(function () { waiter.resolve(data); }, 0);
  }
}
var vlapp = { loadModule: function () {} };
// Resolves when the soak script has answered: it samples vlapp before it does.
function post(path, value) {
  return new Promise(function (resolve) {
    var request = new XMLHttpRequest();
    request.open('POST', soak.reportUrl + path, true);
    request.onloadend = function () { resolve(); };
    request.send(JSON.stringify(value));
  });
}
function lastEvent(name, isLast, start) {
  return new Promise(function (resolve) {
    pending[name] = { isLast: isLast, resolve: resolve };
    start();
  });
}
var failures = {};
function fail(kind, detail) {
  failures[kind] = (failures[kind] || 0) + 1;
  if (failures[kind] <= 3)
    post('/failure', { kind: kind, detail: detail });
}
var consultant = { name: 'Soak', password: 'Kw!7-tZ9#q', portalPasswort: 'Lx?4-uA1%%r', notes: [] };
for (var i = 0; i < 200; ++i)
  consultant.notes.push({ id: i, text: 'Rückruf am ' + (i %% 28 + 1) + '. "bitte" vormittags' });
function events(round) {
  for (var i = 0; i < soak.eventsPerRound; ++i) {
    var before = received;
    var result = null;
    if (i < soak.dataFileEvents) {
      var saving = i %% 2 === 0;
      if (saving)
        consultant.round = round * 1000 + i;
      var name = saving ? 'save-consultant' : 'load-consultant';
      pending[name] = { isLast: function (data) { result = data; return false; } };
      if (saving)
        _vlapp.executeApplication(name, { data: consultant });
      else
        _vlapp.executeApplication(name, false);
      delete pending[name];
      var ok = result && (saving ? result.saved === true
                                 : result.loaded === true && result.data.round === consultant.round
                                   && result.data.password === consultant.password);
      if (!ok)
        fail(name, result);
    } else {
      _vlapp.executeApplication(i %% 2 ? 'modal-disabled' : 'modal-enabled');
    }
    if (received !== before + 1)
      fail('event', received - before);
  }
}
function download(n) {
  return lastEvent('window-download.auto', function (data) { return data.type !== 'progress'; }, function () {
    if (!_vlapp.openDocument(soak.documentUrl + n + '.pdf'))
      fail('download', 'not started');
  }).then(function (data) { if (data.type !== 'finished') fail('download', data); });
}
function fillout(n) {
  return new Promise(function (resolve) {
    window.onFillout = function (percentage, msgid, filename, error) {
      if (msgid !== 'finished' && msgid !== 'error' && msgid !== 'cancelled')
        return;
      if (msgid !== 'finished')
        fail('fillout', msgid + ' ' + error);
      setTimeout(resolve, 0);
    };
    _vlapp.filloutPdf({ templates: ['beratung', 'anlage'], fields: { name: 'Meier', vorname: 'Jördis', betrag: n,
                          einwilligung: true, bemerkung: 'Soak ' + n },
                        folder: soak.filloutFolder, filename: 'soak.pdf', noprompt: true, noopen: true,
                        generate_url: soak.filloutUrl }, 'onFillout');
  });
}
function check() {
  return lastEvent('window-updatecheck.auto', function (data) { return data.type !== 'check-searching'; }, function () {
    _vlapp.executeApplication('window-updatecheck.show');
  }).then(function (data) { if (data.type !== 'check-available') fail('check', data); });
}
function login() {
  return lastEvent('vidora-login', function (data) { return data.type !== 'start'; }, function () {
    _vlapp.executeApplication('vidora-login', { url: soak.vidoraUrl + '/login',
      data: { username: 'demo', password: 'geheim', xmlrpc: soak.vidoraUrl + '/RPC2', redirect: soak.vidoraUrl + '/app/my' } });
  }).then(function (data) { if (data.type !== 'finished') fail('login', data); });
}
function repeat(count, step) {
  var chain = Promise.resolve();
  for (var i = 0; i < count; ++i)
    chain = chain.then(step.bind(null, i));
  return chain;
}
function round(n) {
  events(n);
  return repeat(soak.downloads, function (i) { return download(n * soak.downloads + i); })
    .then(function () { return repeat(soak.fillouts, fillout); })
    .then(function () { return repeat(soak.checks, check); })
    .then(function () { return repeat(soak.logins, login); })
    .then(function () { return post('/round', { round: n + 1 }); });
}
window.onload = function () {
  _vlapp.executeApplication('ready', { disable_update_check: true });
  repeat(soak.rounds, round).then(function () { post('/done', { failures: failures }); },
                                  function (e) { post('/failure', { kind: 'script', detail: String(e) }); });
};
</script></head><body></body></html>
"""


class Reports(http.server.BaseHTTPRequestHandler):
    """The page's documents and its reports; each report goes into the server's queue, a
    round's with a sample of vlapp taken before the page hears the answer."""

    def do_GET(self):
        if not re.fullmatch(r"/doc/\d+\.pdf", self.path):
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/pdf")
        self.send_header("Content-Length", str(DOCUMENT_SIZE))
        self.end_headers()
        self.wfile.write(self.server.document)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        report = json.loads(body or b"null")
        if self.path == "/round":
            report["sample"] = (time.monotonic(),) + sample(self.server.vlapp_pid)
        self.server.reports.put((self.path, report))
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()

    def log_message(self, *arguments):
        pass


class ReportServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Reports)
        self.reports = queue.Queue()
        self.vlapp_pid = None
        self.document = (b"%PDF-1.4\n" + bytes(range(256)) * (DOCUMENT_SIZE // 256))[:DOCUMENT_SIZE]


def start_service(command, env, name):
    """Starts a loopback service that writes "listening on http://..." on standard error."""
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    for line in process.stderr:
        found = re.search(r"listening on (http://127\.0\.0\.1:\d+)", line)
        if found:
            # The rest of its log is of no use here, but the pipe must not fill.
            threading.Thread(target=lambda: process.stderr.read(), daemon=True).start()
            return process, found.group(1)
    process.kill()
    sys.exit(f"soak: {name} did not start")


def start_xvfb():
    process = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = process.stdout.readline().strip()
    if not display:
        process.kill()
        sys.exit("soak: Xvfb did not start")
    return process, ":" + display


def sample(pid):
    """Resident memory in KiB and the number of open file descriptors of the process."""
    with open(f"/proc/{pid}/status") as status:
        rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


def slope(points):
    """Least-squares slope of y over x."""
    n = len(points)
    mean_x = sum(x for x, _ in points) / n
    mean_y = sum(y for _, y in points) / n
    covariance = sum((x - mean_x) * (y - mean_y) for x, y in points)
    variance = sum((x - mean_x) ** 2 for x, _ in points)
    return covariance / variance if variance else 0.0


def lay_out(root, build, update_check_url):
    """The program folder, with every part of the web user interface but the page."""
    program = os.path.join(root, "program")
    os.makedirs(os.path.join(program, "vlgui", "modules"))
    shutil.copy2(os.path.join(build, "program", "vlapp"), program)
    shutil.copytree(os.path.join(build, "program", "fonts"), os.path.join(program, "fonts"))
    with open(os.path.join(build, "program", "deployment.ini"), encoding="utf-8") as source:
        deployment = source.read()
    # Nothing leaves the machine: the update check goes to the soak's update server, every
    # other address to a closed loopback port.
    deployment = re.sub(r"(?m)^(webService|companyWebSite)=.*$", r"\1=http://127.0.0.1:9/", deployment)
    deployment = re.sub(r"(?m)^updateCheck=.*$", "updateCheck=" + update_check_url, deployment)
    with open(os.path.join(program, "deployment.ini"), "w", encoding="utf-8") as target:
        target.write(deployment)
    modules = os.path.join(program, "vlgui", "modules")
    with open(os.path.join(modules, "start.manifest.js"), "w") as manifest:
        manifest.write("")
    with open(os.path.join(modules, "start.settings.js"), "w") as descriptor:
        descriptor.write('{"id": "start", "title": "Start", "caption": "Navigation"}')
    return program


def isolated_environment(root):
    env = {key: value for key, value in os.environ.items()
           if key.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "browser", "default_browser")}
    for folder, variable in (("home", "HOME"), ("config", "XDG_CONFIG_HOME"), ("data", "XDG_DATA_HOME"),
                             ("cache", "XDG_CACHE_HOME"), ("runtime", "XDG_RUNTIME_DIR"), ("tmp", "TMPDIR")):
        path = os.path.join(root, folder)
        os.makedirs(path, mode=0o700)
        env[variable] = path
    # The desktop's opener: takes every document and address and opens nothing.
    opener = os.path.join(root, "bin", "xdg-open")
    os.makedirs(os.path.dirname(opener))
    with open(opener, "w") as script:
        script.write("#!/bin/sh\nexit 0\n")
    os.chmod(opener, 0o755)
    env["PATH"] = os.path.dirname(opener) + os.pathsep + env.get("PATH", "")
    env.pop("XDG_CURRENT_DESKTOP", None)
    env.pop("DESKTOP_SESSION", None)
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(TOP, "build"), help="the build folder (default: build/)")
    parser.add_argument("--rounds", type=int, default=100, help="rounds of 1,015 operations (default: 100)")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    rounds = arguments.rounds
    warm_up = max(1, rounds // 10)

    root = tempfile.mkdtemp(prefix="vlapp-soak-")
    children = []
    try:
        env = isolated_environment(root)
        documents = ReportServer()
        threading.Thread(target=documents.serve_forever, daemon=True).start()
        report_url = f"http://127.0.0.1:{documents.server_address[1]}"

        installer = os.path.join(root, "installer")
        with open(installer, "wb") as file:
            file.write(b"#!/bin/sh\nexit 0\n" + b"#" * 100000 + b"\n")
        fillout, fillout_url = start_service(
            [os.path.join(build, "tools", "filloutservice", "vlfilloutservice"), "0",
             os.path.join(TOP, "tools", "filloutservice", "templates")], env, "the fill-out service")
        children.append(fillout)
        updates, update_url = start_service(
            [os.path.join(build, "tools", "updateserver", "vlupdateserver"), "0", "9.3.1", installer, "Soak"],
            env, "the update server")
        children.append(updates)

        program = lay_out(root, build, update_url + "/brevane")
        # The Vidora service takes its keys from the program's deployment settings.
        vidora, vidora_rpc = start_service(
            [sys.executable, os.path.join(TOP, "tools", "vidoraservice", "vidoraservice.py"), "0",
             os.path.join(program, "deployment.ini")], env, "the Vidora service")
        children.append(vidora)

        fillout_folder = os.path.join(root, "home", "fillout")
        os.makedirs(fillout_folder)
        settings = {
            "rounds": rounds, "eventsPerRound": EVENTS_PER_ROUND, "dataFileEvents": DATA_FILE_EVENTS_PER_ROUND,
            "downloads": DOWNLOADS_PER_ROUND, "fillouts": FILLOUTS_PER_ROUND, "checks": CHECKS_PER_ROUND,
            "logins": LOGINS_PER_ROUND, "reportUrl": report_url, "documentUrl": report_url + "/doc/",
            "filloutUrl": fillout_url + "/", "filloutFolder": fillout_folder,
            "vidoraUrl": vidora_rpc.rsplit("/RPC2", 1)[0],
        }
        with open(os.path.join(program, "vlgui", "app.html"), "w", encoding="utf-8") as page:
            page.write(SOAK_PAGE % {"settings": json.dumps(settings)})

        # The consultant profile that "load-consultant" and "save-consultant" use without a dialog.
        conf = os.path.join(env["XDG_CONFIG_HOME"], "mavrik AG", "Talvo Brevane.conf")
        os.makedirs(os.path.dirname(conf))
        with open(conf, "w") as file:
            file.write("[General]\nconsultantProfile=" + os.path.join(root, "home", "berater.bd") + "\n")

        xvfb, display = start_xvfb()
        children.append(xvfb)
        env["DISPLAY"] = display
        env["QT_QPA_PLATFORM"] = "xcb"

        log_lines = []
        started = time.monotonic()
        vlapp = subprocess.Popen([os.path.join(program, "vlapp")], cwd=program, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
        children.append(vlapp)
        documents.vlapp_pid = vlapp.pid

        def keep_log():
            for line in vlapp.stderr:
                log_lines.append(line.rstrip("\n"))
                del log_lines[:-200]
        threading.Thread(target=keep_log, daemon=True).start()

        samples = []  # (round, seconds, rss KiB, fds)
        failures = {}
        print(f"soak: vlapp {vlapp.pid} under Xvfb {display}; {rounds} rounds of {OPERATIONS_PER_ROUND} operations")
        print(f"{'round':>6} {'operations':>11} {'seconds':>8} {'RSS MiB':>8} {'fds':>5}")
        while True:
            try:
                path, value = documents.reports.get(timeout=ROUND_TIMEOUT_S)
            except queue.Empty:
                print("soak: no report for %d s; vlapp's last lines:\n%s" % (ROUND_TIMEOUT_S, "\n".join(log_lines[-30:])))
                return 1
            if path == "/failure":
                print(f"soak: failure {json.dumps(value, ensure_ascii=False)[:300]}")
                if value.get("kind") == "script":
                    return 1
                continue
            if path == "/done":
                failures = value["failures"]
                break
            current = value["round"]
            sampled, rss, fds = value["sample"]
            seconds = sampled - started
            # The desktop would keep the documents it was handed; here they only fill the disk.
            for name in os.listdir(env["TMPDIR"]):
                if DOCUMENT_NAME.fullmatch(name):
                    os.remove(os.path.join(env["TMPDIR"], name))
            samples.append((current, seconds, rss, fds))
            if current <= warm_up or current % 10 == 0 or current == rounds:
                print(f"{current:>6} {current * OPERATIONS_PER_ROUND:>11} {seconds:>8.1f} {rss / 1024:>8.1f} {fds:>5}")
        elapsed = time.monotonic() - started

        vlapp.send_signal(signal.SIGTERM)
        try:
            status = vlapp.wait(timeout=30)
        except subprocess.TimeoutExpired:
            vlapp.kill()
            status = "still running after 30 s"
        # What stays by design: the documents of the last round, the running marker, the fill-out's
        # document and the consultant file.
        leftovers = [name for name in os.listdir(env["TMPDIR"])
                     if not DOCUMENT_NAME.fullmatch(name) and name != "VLAppRunningMutex"]
        leftovers += [name for name in os.listdir(fillout_folder) if name != "soak.pdf"]
        leftovers += [name for name in os.listdir(os.path.join(root, "home")) if name not in ("fillout", "berater.bd")]

        after = [(r * OPERATIONS_PER_ROUND, rss) for r, _, rss, _ in samples if r >= warm_up]
        fd_after = [(r * OPERATIONS_PER_ROUND, fds) for r, _, _, fds in samples if r >= warm_up]
        growth = slope(after) * 1000  # KiB per thousand operations
        fd_growth = slope(fd_after) * 1000
        first, last = samples[warm_up - 1], samples[-1]
        operations = rounds * OPERATIONS_PER_ROUND
        print()
        print(f"operations: {rounds * EVENTS_PER_ROUND} application events, {rounds * DOWNLOADS_PER_ROUND} document "
              f"downloads, {rounds * FILLOUTS_PER_ROUND} fill-outs, {rounds * CHECKS_PER_ROUND} update checks, "
              f"{rounds * LOGINS_PER_ROUND} video logins ({operations} in all) in {elapsed:.1f} s")
        print(f"resident memory: {samples[0][2] / 1024:.1f} MiB after the first round, {first[2] / 1024:.1f} MiB after the warm-up "
              f"({warm_up} rounds), {last[2] / 1024:.1f} MiB at the end, {max(s[2] for s in samples) / 1024:.1f} MiB at most")
        print(f"growth after the warm-up: {growth:.1f} KiB per thousand operations (limit {GROWTH_LIMIT_KIB} KiB); "
              f"open file descriptors {first[3]} -> {last[3]} ({fd_growth:+.2f} per thousand operations)")
        print(f"failed operations: {json.dumps(failures) if failures else 'none'}")
        print(f"vlapp's end on SIGTERM: {status}; files left behind: {leftovers or 'none'}")
        clean = (not failures and status in (0, -signal.SIGTERM) and not leftovers
                 and growth < GROWTH_LIMIT_KIB and last[3] <= first[3] + 2)
        print("soak: " + ("passed" if clean else "FAILED"))
        return 0 if clean else 1
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    child.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
