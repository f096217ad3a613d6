#!/usr/bin/python3
"""The exporter's status page in a real browser: Debian's Chromium, headless,
driven over its DevTools protocol.

Usage: statuspage.py EXPORTER READER SIMULATOR OUTPUT-FOLDER
Four rooms: one too hot for its limits, one that cannot be read, one whose
device sends a hostile title, and one that stops answering while the page
is open. The page must show each room as da7daruz-read --format json reads
it, and what needs attention in it as the exporter's /rooms.json says, name
those rooms and count them, show the hostile title as text and
run none of it, follow the browser's light or dark preference, show the
stopped room failing after one refresh, and say so when the exporter is
gone.
Screenshots at phone and desktop width go to OUTPUT-FOLDER. Exits 0 when all
holds, 1 with what did not.
"""

import http.server
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.request

from browsing import DEADLINE, Page, browser, check, exporter, started, stopall, verdict, waitfor

EXPORTER, READER, SIMULATOR, OUTPUT = sys.argv[1:5]
HOSTILE = ('<script>window.pwned = 1</script><img src=x onerror="window.pwned = 2">'
           '"quoted" & \xff\xfe bytes')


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


# What the page shows of each room, as text.
SHOWN = """(() => Array.from(document.querySelectorAll('.room')).map(room => {
  const text = kind => { const e = room.querySelector(kind); return e ? e.textContent : null; };
  const lamps = {};
  room.querySelectorAll('.lamp').forEach(lamp => lamps[lamp.dataset.key] = lamp.dataset.on === 'true');
  return {device: room.dataset.device, marker: text('.marker'),
          title: text('.title'), temperature: text('.temperature'), humidity: text('.humidity'),
          phase: text('.phase'), status1: text('.status1'), status2: text('.status2'),
          failure: text('.failure'), lamps: lamps};
}))()"""


def expected(report, room):
    """What the page should show of a room, from the reader's JSON and what
    /rooms.json says needs attention in it."""
    lamps = {}
    for section in ("inputs", "errors", "outputs", "status_lights"):
        for key, state in (report[section] or {}).items():
            lamps[key] = state["active"] if section == "outputs" else state
    saids = [one["said"] for one in room["attention"]]
    number = lambda value, unit: None if value is None else f"{value:.1f} {unit}"
    texts = report["status_texts"] or [None, None]
    return {"device": report["device"],
            "marker": "Needs attention: " + ", ".join(saids) if saids else None,
            "title": report["title"],
            "temperature": number(report["temperature_celsius"], "°C"),
            "humidity": number(report["relative_humidity_percent"], "%"),
            "phase": None if report["phase"] is None else "Phase: " + report["phase"].capitalize(),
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
        served, url = exporter(EXPORTER, devices)
        processes.append(served)
        answer = urllib.request.urlopen(url, timeout=DEADLINE)
        policy = answer.headers["Content-Security-Policy"]
        check(policy and "script-src 'sha256-" in policy and "'unsafe-inline'" not in policy,
              f"the page's policy: {policy}")
        rooms = {room["device"]: room for room in
                 json.load(urllib.request.urlopen(url + "rooms.json", timeout=DEADLINE))["rooms"]}
        needs = {name: [one["alert"] for one in room["attention"]] for name, room in rooms.items()}
        check(needs == {"too-hot": ["TQ7VTemperatureHigh"], "unreadable": ["TQ7VControllerDown"],
                        "hostile": [], "stops": []}, f"/rooms.json says these need attention: {needs}")

        chromium, port = browser(folder)
        processes.append(chromium)
        page = Page(port)
        page.call("Page.enable")
        page.call("Page.navigate", url=url)
        waitfor(lambda: page.value("document.querySelectorAll('.room').length") == 4,
                "the four rooms")
        shown = {room["device"]: room for room in page.value(SHOWN)}
        for name, report in reports.items():
            want = expected(report, rooms[name])
            got = shown.get(name)
            check(got is not None, f"{name} is not shown")
            if got:
                for key, value in want.items():
                    check(got[key] == value, f"{name}: {key} shows {got[key]!r}, not {value!r}")
        summary = page.value("document.getElementById('summary').textContent")
        check(summary == "Rooms needing attention: 2 of 4", f"the summary says {summary!r}")
        named = page.value("document.getElementById('needing').textContent")
        check(named.startswith("too-hot: temperature above its maximum of 26 °C · "
                               "unreadable: cannot be read since "), f"the summary names {named!r}")
        check(shown["hostile"]["title"] == reports["hostile"]["title"] and
              "<script>" in shown["hostile"]["title"], "the hostile title is not shown as text")
        check(page.value("window.pwned === undefined && document.images.length === 0 && "
                         "document.scripts.length === 1"), "the hostile title ran or made markup")
        check("connection refused" in (shown["unreadable"]["failure"] or ""),
              f"the unreadable room says {shown['unreadable']['failure']!r}")
        background = "getComputedStyle(document.body).backgroundColor"
        light = page.value(background)
        page.scheme("dark")
        dark = page.value(background)
        page.scheme("light")
        check(light != dark, f"the page is {light} both light and dark")
        page.width(390, 844)
        page.screenshot(os.path.join(OUTPUT, "statuspage-phone.png"))
        page.width(1280, 900)
        page.screenshot(os.path.join(OUTPUT, "statuspage-desktop.png"))

        # A room that stops answering is failing after the next refresh.
        dying.send_signal(signal.SIGTERM)
        dying.wait(timeout=DEADLINE)
        before = page.fetches()
        waitfor(lambda: page.value("document.querySelector('.room[data-device=stops]')"
                                   ".dataset.attention === 'true'"), "the stopped room failing")
        after = page.fetches()
        check(after - before <= 2, f"the stopped room was shown failing after {after - before} refreshes")
        summary = page.value("document.getElementById('summary').textContent")
        check(summary == "Rooms needing attention: 3 of 4", f"then the summary says {summary!r}")
        # The exporter gone, the page says so and keeps what it showed.
        served.send_signal(signal.SIGTERM)
        served.wait(timeout=DEADLINE)
        said = waitfor(lambda: page.value(
            "document.getElementById('refreshed').classList.contains('unreachable') && "
            "document.getElementById('refreshed').textContent"), "the page to see the exporter gone")
        check(said.startswith("The exporter cannot be reached") and
              page.value("document.querySelectorAll('.room').length") == 4,
              f"with the exporter gone the page says {said!r}")
        hostile.shutdown()
        refused.close()
    finally:
        stopall(processes)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
