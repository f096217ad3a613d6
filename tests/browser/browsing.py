"""What the browser tests share: programs of their own, waits with a
deadline, checks that are counted, and a tab of Debian's Chromium, headless,
driven over its DevTools protocol."""

import base64
import json
import os
import re
import subprocess
import threading
import time
import urllib.request

import websocket

DEADLINE = 60  # seconds for anything to come; a hang fails, a slow machine does not
failures = []
checked = 0


def check(holds, what):
    global checked
    checked += 1
    if not holds:
        failures.append(what)


def verdict():
    """Prints what failed and the count; the exit status of the test."""
    for failure in failures:
        print("FAILED:", failure)
    print(f"{checked - len(failures)} of {checked} checks held")
    return 1 if failures or not checked else 0


def waitfor(condition, what):
    until = time.monotonic() + DEADLINE
    while time.monotonic() < until:
        value = condition()
        if value:
            return value
        time.sleep(0.05)  # polling a condition, bounded by DEADLINE
    raise RuntimeError("waited in vain for " + what)


def printing(args, pattern, count, stream="stdout"):
    """A program of its own and the first count matches of pattern in what
    it prints, a line each."""
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = getattr(process, stream)
    found = []
    until = time.monotonic() + DEADLINE
    while time.monotonic() < until:
        line = lines.readline()
        match = re.search(pattern, line)
        if match:
            found.append(match)
            if len(found) == count:
                threading.Thread(target=lines.read, daemon=True).start()  # keep draining
                return process, found
        if not line:
            break
    process.kill()
    raise RuntimeError(f"{args[0]} did not start")


def started(args, pattern, stream="stdout"):
    """A program of its own and the first match of pattern in what it prints."""
    process, found = printing(args, pattern, 1, stream)
    return process, found[0]


def exporter(program, devices, *options):
    """The exporter on a free port, refreshing its page every second, and its URL."""
    process, found = started([program, "--devices", devices, "--listen", "127.0.0.1:0",
                              "--web.page-refresh", "1", "--min-interval", "0.2",
                              "--timeout", "5", *options], r"127\.0\.0\.1:(\d+)", "stderr")
    return process, f"http://127.0.0.1:{found.group(1)}/"


def browser(folder, *options):
    """Chromium with a profile in folder, and its DevTools port."""
    process, found = started(["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                              "--no-first-run", "--no-default-browser-check",
                              "--remote-debugging-port=0", "--remote-allow-origins=*",
                              f"--user-data-dir={os.path.join(folder, 'profile')}", *options,
                              "about:blank"],
                             r"DevTools listening on ws://127\.0\.0\.1:(\d+)/", "stderr")
    return process, found.group(1)


def stopall(processes):
    for process in processes:
        if process.poll() is None:
            process.kill()
            process.wait()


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

    def width(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=width < 600)

    def scheme(self, value):
        self.call("Emulation.setEmulatedMedia",
                  features=[{"name": "prefers-color-scheme", "value": value}])

    def screenshot(self, path):
        time.sleep(0.3)  # a frame drawn as it now stands; the picture is only for people
        shot = self.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        with open(path, "wb") as file:
            file.write(base64.b64decode(shot["data"]))

    def fetches(self):
        """How many times the page has fetched what it shows."""
        return self.value("performance.getEntriesByType('resource')"
                          ".filter(e => e.name.endsWith('/rooms.json')).length")

    def refreshed(self):
        """Waits until the page has shown a fetch begun after now."""
        before = self.fetches()
        waitfor(lambda: self.fetches() >= before + 2, "two refreshes")
