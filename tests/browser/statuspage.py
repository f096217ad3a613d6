#!/usr/bin/python3
"""The exporter's status page in a real browser: Debian's Chromium, headless,
driven over its DevTools protocol.

Usage: statuspage.py EXPORTER READER SIMULATOR OUTPUT-FOLDER
Four rooms: one too hot for its limits, one that cannot be read, one whose
device sends a hostile title, and one that stops answering while the page
is open. The page must show each room as da7daruz-read --format json reads
it, count the rooms that need attention, show the hostile title as text and
run none of it, follow the browser's light or dark preference, show the
stopped room failing after one refresh, and say so when the exporter is
gone.
Screenshots at phone and desktop width go to OUTPUT-FOLDER. Exits 0 when all
holds, 1 with what did not.
"""

import http.server
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import websocket

EXPORTER, READER, SIMULATOR, OUTPUT = sys.argv[1:5]
DEADLINE = 60  # seconds for anything to come; a hang fails, a slow machine does not
HOSTILE = ('<script>window.pwned = 1</script><img src=x onerror="window.pwned = 2">'
           '"quoted" & \xff\xfe bytes')
failures = []
checked = 0


def check(holds, what):
    global checked
    checked += 1
    if not holds:
        failures.append(what)


def waitfor(condition, what):
    until = time.monotonic() + DEADLINE
    while time.monotonic() < until:
        value = condition()
        if value:
            return value
        time.sleep(0.05)  # polling a condition, bounded by DEADLINE
    raise RuntimeError("waited in vain for " + what)


class HostileDevice(http.server.BaseHTTPRequestHandler):
    """A controller whose title is markup, quotes and bytes that are not UTF-8."""

    replies = {
        "0": b"Hostile\nonline\n",
        "1": b"x\n1\nx\n" + HOSTILE.encode("latin-1") + b"\n",
        "2": b"".join(b"%d\n" % (i * 10) for i in range(12)),
        "3": b"Climate\nok\n21.4\n85.5\nM\n" + b"0\n" * 15,
        "4": b"off\noff\noff\noff\n",
    }

    def do_GET(self):
        body = self.replies.get(self.path[-1:], b"")
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def started(args, pattern, stream="stdout"):
    """A program of its own and the first match of pattern in what it prints."""
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = getattr(process, stream)
    until = time.monotonic() + DEADLINE
    while time.monotonic() < until:
        line = lines.readline()
        found = re.search(pattern, line)
        if found:
            threading.Thread(target=lines.read, daemon=True).start()  # keep draining
            return process, found
        if not line:
            break
    process.kill()
    raise RuntimeError(f"{args[0]} did not start")


class Page:
    """One tab, over the DevTools protocol."""

    def __init__(self, port):
        targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list",
                                                   timeout=DEADLINE))
        tab = next(target for target in targets if target["type"] == "page")
        self.socket = websocket.create_connection(tab["webSocketDebuggerUrl"], timeout=DEADLINE,
                                                  suppress_origin=True)
        self.last = 0

    def call(self, method, **params):
        self.last += 1
        self.socket.send(json.dumps({"id": self.last, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.last:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message["result"]

    def value(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result["result"].get("value")

    def screenshot(self, width, height, path):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=width < 600)
        time.sleep(0.3)  # a frame at the new width; the picture is only for people
        shot = self.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        import base64
        with open(path, "wb") as file:
            file.write(base64.b64decode(shot["data"]))


# What the page shows of each room, as text.
SHOWN = """(() => Array.from(document.querySelectorAll('.room')).map(room => {
  const text = kind => { const e = room.querySelector(kind); return e ? e.textContent : null; };
  const lamps = {};
  room.querySelectorAll('.lamp').forEach(lamp => lamps[lamp.dataset.key] = lamp.dataset.on === 'true');
  return {device: room.dataset.device, attention: room.dataset.attention === 'true',
          title: text('.title'), temperature: text('.temperature'), humidity: text('.humidity'),
          phase: text('.phase'), status1: text('.status1'), status2: text('.status2'),
          failure: text('.failure'), lamps: lamps};
}))()"""


def expected(report):
    """What the page should show of a room, from the reader's JSON."""
    lamps = {}
    for section in ("inputs", "errors", "outputs", "status_lights"):
        for key, state in (report[section] or {}).items():
            lamps[key] = state["active"] if section == "outputs" else state

    def outside(value, bounds):
        return value is not None and bounds is not None and (
            (bounds["min"] is not None and value < bounds["min"]) or
            (bounds["max"] is not None and value > bounds["max"]))

    limits = report["limits"]
    attention = (not report["ok"] or any((report["errors"] or {}).values()) or
                 outside(report["temperature_celsius"], limits.get("temperature_celsius")) or
                 outside(report["relative_humidity_percent"], limits.get("relative_humidity_percent")))
    number = lambda value, unit: None if value is None else f"{value:.1f} {unit}"
    texts = report["status_texts"] or [None, None]
    return {"device": report["device"], "attention": attention, "title": report["title"],
            "temperature": number(report["temperature_celsius"], "°C"),
            "humidity": number(report["relative_humidity_percent"], "%"),
            "phase": None if report["phase"] is None else "Phase: " + report["phase"],
            "status1": texts[0], "status2": texts[1], "lamps": lamps}


def main():
    os.makedirs(OUTPUT, exist_ok=True)
    processes = []
    folder = tempfile.mkdtemp(prefix="da7daruz-page-")
    try:
        hot, found = started([SIMULATOR, "--port", "0", "--steady", "--temperature", "31.5"],
                             r"http://127\.0\.0\.1:(\d+)")
        processes.append(hot)
        hotport = found.group(1)
        dying, found = started([SIMULATOR, "--port", "0", "--steady"], r"http://127\.0\.0\.1:(\d+)")
        processes.append(dying)
        dyingport = found.group(1)
        hostile = http.server.ThreadingHTTPServer(("127.0.0.1", 0), HostileDevice)
        threading.Thread(target=hostile.serve_forever, daemon=True).start()
        refused = socket.socket()  # bound, never listening: every connect is refused
        refused.bind(("127.0.0.1", 0))
        devices = os.path.join(folder, "devices.ini")
        with open(devices, "w", encoding="utf-8") as file:
            file.write(f"[too-hot]\nurl=http://127.0.0.1:{hotport}\nuid=1234\ntemperature_max=26\n"
                       f"[unreadable]\nurl=http://127.0.0.1:{refused.getsockname()[1]}\nuid=1234\n"
                       f"[hostile]\nurl=http://127.0.0.1:{hostile.server_address[1]}\nuid=1234\n"
                       f"[stops]\nurl=http://127.0.0.1:{dyingport}\nuid=1234\n")
        os.chmod(devices, 0o600)
        reader = subprocess.run([READER, "--format", "json", "--devices", devices, "--timeout", "5"],
                                capture_output=True, text=True, timeout=DEADLINE)
        reports = {report["device"]: report for report in json.loads(reader.stdout)}
        exporter, found = started([EXPORTER, "--devices", devices, "--listen", "127.0.0.1:0",
                                   "--web.page-refresh", "1", "--min-interval", "0.2",
                                   "--timeout", "5"], r"127\.0\.0\.1:(\d+)", "stderr")
        processes.append(exporter)
        url = f"http://127.0.0.1:{found.group(1)}/"
        policy = urllib.request.urlopen(url, timeout=DEADLINE).headers["Content-Security-Policy"]
        check(policy and "script-src 'sha256-" in policy and "'unsafe-inline'" not in policy,
              f"the page's policy: {policy}")

        profile = os.path.join(folder, "profile")
        browser, found = started(["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                  "--no-first-run", "--no-default-browser-check",
                                  "--remote-debugging-port=0", "--remote-allow-origins=*",
                                  f"--user-data-dir={profile}", "about:blank"],
                                 r"DevTools listening on ws://127\.0\.0\.1:(\d+)/", "stderr")
        processes.append(browser)
        page = Page(found.group(1))
        page.call("Page.enable")
        page.call("Page.navigate", url=url)
        waitfor(lambda: page.value("document.querySelectorAll('.room').length") == 4,
                "the four rooms")
        shown = {room["device"]: room for room in page.value(SHOWN)}
        for name, report in reports.items():
            want = expected(report)
            got = shown.get(name)
            check(got is not None, f"{name} is not shown")
            if got:
                for key, value in want.items():
                    check(got[key] == value, f"{name}: {key} shows {got[key]!r}, the reader says {value!r}")
        needing = sum(expected(report)["attention"] for report in reports.values())
        check(needing == 2, f"{needing} rooms need attention by the reader's JSON, not 2")
        summary = page.value("document.getElementById('summary').textContent")
        check(summary == f"{needing} of 4 rooms need attention", f"the summary says {summary!r}")
        check(shown["hostile"]["title"] == reports["hostile"]["title"] and
              "<script>" in shown["hostile"]["title"], "the hostile title is not shown as text")
        check(page.value("window.pwned === undefined && document.images.length === 0 && "
                         "document.scripts.length === 1"), "the hostile title ran or made markup")
        check("connection refused" in (shown["unreadable"]["failure"] or ""),
              f"the unreadable room says {shown['unreadable']['failure']!r}")
        background = "getComputedStyle(document.body).backgroundColor"
        light = page.value(background)
        page.call("Emulation.setEmulatedMedia",
                  features=[{"name": "prefers-color-scheme", "value": "dark"}])
        dark = page.value(background)
        page.call("Emulation.setEmulatedMedia",
                  features=[{"name": "prefers-color-scheme", "value": "light"}])
        check(light != dark, f"the page is {light} both light and dark")
        page.screenshot(390, 844, os.path.join(OUTPUT, "statuspage-phone.png"))
        page.screenshot(1280, 900, os.path.join(OUTPUT, "statuspage-desktop.png"))

        # A room that stops answering is failing after the next refresh.
        fetches = "performance.getEntriesByType('resource').filter(e => e.name.endsWith('/rooms.json')).length"
        dying.send_signal(signal.SIGTERM)
        dying.wait(timeout=DEADLINE)
        before = page.value(fetches)
        waitfor(lambda: page.value("document.querySelector('.room[data-device=stops]')"
                                   ".dataset.attention === 'true'"), "the stopped room failing")
        after = page.value(fetches)
        check(after - before <= 2, f"the stopped room was shown failing after {after - before} refreshes")
        summary = page.value("document.getElementById('summary').textContent")
        check(summary == "3 of 4 rooms need attention", f"then the summary says {summary!r}")
        # The exporter gone, the page says so and keeps what it showed.
        exporter.send_signal(signal.SIGTERM)
        exporter.wait(timeout=DEADLINE)
        said = waitfor(lambda: page.value(
            "document.getElementById('refreshed').classList.contains('unreachable') && "
            "document.getElementById('refreshed').textContent"), "the page to see the exporter gone")
        check(said.startswith("The exporter cannot be reached") and
              page.value("document.querySelectorAll('.room').length") == 4,
              f"with the exporter gone the page says {said!r}")
        hostile.shutdown()
        refused.close()
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
                process.wait()
    for failure in failures:
        print("FAILED:", failure)
    print(f"{checked - len(failures)} of {checked} checks held")
    return 1 if failures or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
