"""The real window, driven by keys and the pointer as a person drives it and
read as a screen reader reads it: a read under way shows itself and is
called off by Escape or a second press of the read button; the watch,
chosen from the read button's menu by keys, reads every 10 s, tells the
desktop's notification service when the room can no longer be read and when
it can again, is kept in the settings and goes on at the next start, on
time even with no notification service on the bus.

Usage: desktop.sh readandwatch.py PROGRAM"""

import json
import os
import socket
import subprocess
import sys
import threading
import time

import pyatspi

from desktop import dialogs, first, programlog, startwindow, text, waitfor, window

WORK = os.environ["WORK"]
HERE = os.path.dirname(os.path.abspath(__file__))
INTERVAL = 10
# Wide on purpose: it catches a wait for a limit, not a slow machine.
PROMPT = 10

REPLIES = [
    "<b>Online</b>\nok\n",
    "a\nb\nc\nRoom 7\n",
    "\n" * 12,
    "Running\nfine\n23.4\n56.2\nH\n1\n0\n0\n0\n1\n0\n0\n0\n0\n1\n0\n0\n1\n1\n0\n",
    "off\non\nOff\nneutral\n",
]


def check(condition, what):
    if not condition:
        sys.exit("FAILED: " + what)
    print("ok: " + what, flush=True)


def listener(port=0):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    server.settimeout(0.1)
    return server


class HeldDevice(threading.Thread):
    """Takes each connection and its request, answers nothing, and notes when
    the reader closes it."""

    def __init__(self):
        super().__init__(daemon=True)
        self.server = listener()
        self.url = "http://127.0.0.1:%d" % self.server.getsockname()[1]
        self.accepted = 0
        self.closed = 0
        self.start()

    def run(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except socket.timeout:
                continue
            self.accepted += 1
            while connection.recv(4096):
                pass
            self.closed += 1
            connection.close()


class Device(threading.Thread):
    """A controller on a fixed port that can be stopped and started again; it
    notes when each request came and which value it asked for."""

    def __init__(self):
        super().__init__(daemon=True)
        self.server = listener()
        self.port = self.server.getsockname()[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self.requests = []  # (time, value)
        self.running = True
        self.start()

    def run(self):
        while True:
            if not self.running:
                time.sleep(0.05)
                continue
            try:
                connection, _ = self.server.accept()
            except (socket.timeout, OSError):
                continue
            request = b""
            while b"\r\n\r\n" not in request:
                piece = connection.recv(4096)
                if not piece:
                    break
                request += piece
            value = int(request.split(b"value=")[1][:1]) if b"value=" in request else 0
            self.requests.append((time.monotonic(), value))
            connection.sendall(("HTTP/1.0 200 OK\r\n\r\n" + REPLIES[value]).encode())
            connection.close()

    def stop(self):
        self.running = False
        time.sleep(0.2)  # lets an accept under way end before the socket goes
        self.server.close()

    def again(self):
        self.server = listener(self.port)
        self.running = True

    def reads(self):
        """The start and end of each whole read."""
        starts = [at for at, value in self.requests if value == 0]
        ends = [at for at, value in self.requests if value == 4]
        return list(zip(starts, ends))


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=True)


def keys(*names):
    xdotool("key", "--delay", "50", *names)


def windows():
    """The program's windows on show."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "da7daruz"],
                          capture_output=True, text=True).stdout.split()


def busy(node):
    return node.getState().contains(pyatspi.STATE_BUSY)


def readouts(win):
    """The two readouts, which a screen reader hears by their descriptions
    (the captions above them have the same names, and no description)."""
    labels = [node for node in win if node.getRoleName() == "label"]
    return [[node for node in labels if node.name == name][1]
            for name in ("Temperature", "Relative humidity")]


def urlentry(win):
    return [child for child in first(win, "combo box") if child.getRoleName() == "text"][0]


def activate():
    found = subprocess.run(["xdotool", "search", "--sync", "--name", "^DA7DAruz"],
                           check=True, capture_output=True, text=True).stdout.split()
    xdotool("windowactivate", "--sync", found[0])


def typeurl(win, url):
    keys("ctrl+a", "BackSpace")
    xdotool("type", "--delay", "20", url)
    waitfor(lambda: True if text(urlentry(win)) == url else None, PROMPT, "the URL typed")


def callsoff(win, device, how, calloff):
    """Starts a read of the held device with F5 and calls it off."""
    before = device.closed
    keys("F5")
    waitfor(lambda: True if busy(win) else None, PROMPT, "busy during the read (%s)" % how)
    button = first(win, "push button", "Read data from device")
    check(button.description == "Stop reading (Esc)", "the read button says how to stop")
    # Keys that are no way out do nothing while the read runs.
    keys("F5", "x", "ctrl+plus")
    time.sleep(1)  # a chance for a wrong reaction, not a wait for a right one
    check(busy(win) and text(urlentry(win)) == device.url, "other keys do nothing")
    calloff(button)
    called = time.monotonic()
    waitfor(lambda: True if not busy(win) else None, PROMPT, "the read called off (%s)" % how)
    waitfor(lambda: True if device.closed > before else None, PROMPT, "the connection closed")
    check(time.monotonic() - called < PROMPT, "called off at once by " + how)
    check(dialogs() == [], "no box after " + how)
    check([node.description for node in readouts(win)] == ["no reading", "no reading"],
          "no reading shown after " + how)
    check(text(urlentry(win)) == device.url, "the URL stays")


def click(node):
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdotool("mousemove", str(extents.x + extents.width // 2),
            str(extents.y + extents.height // 2), "click", "1")


def notifications(service, count):
    """Waits for that many notifications in all, at most an interval and a
    bound past the next read."""
    waitfor(lambda: True if len(service.seen) >= count else None,
            INTERVAL + PROMPT, "notification %d" % count)
    return service.seen


class Service(threading.Thread):
    """The notification service's lines, as they come."""

    def __init__(self):
        super().__init__(daemon=True)
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "notifications.py")],
                                        stdout=subprocess.PIPE, text=True)
        self.ready = threading.Event()
        self.seen = []
        self.start()
        check(self.ready.wait(PROMPT), "the notification service owns its name")

    def run(self):
        for line in self.process.stdout:
            if line.strip() == "ready":
                self.ready.set()
            else:
                self.seen.append(json.loads(line))

    def stop(self):
        self.process.kill()
        self.process.wait()


def run(program, log):
    home = os.path.join(WORK, "home")
    settings = os.path.join(home, ".config/da7daruz/da7daruz.ini")
    os.makedirs(os.path.dirname(settings))
    with open(settings, "w") as file:
        file.write("; kept as it is\n[uids]\n1=1234\n[urls]\n1=http://kept\n")
    service = Service()
    running = startwindow(program, home, log)
    try:
        win = window()
        activate()

        held = HeldDevice()
        typeurl(win, held.url)
        callsoff(win, held, "Escape", lambda button: keys("Escape"))
        callsoff(win, held, "the read button", click)

        device = Device()
        typeurl(win, device.url)
        keys("Tab", "Tab")
        button = first(win, "push button", "Read data from device")
        waitfor(lambda: True if button.getState().contains(pyatspi.STATE_FOCUSED) else None,
                PROMPT, "the read button by Tab")
        keys("Menu")
        # A menu is no child of the application to a screen reader, but a
        # window of its own on the display.
        waitfor(lambda: True if len(windows()) == 2 else None, PROMPT, "the read button's menu")
        keys("Down", "Down", "Return")
        waitfor(lambda: True if len(device.reads()) >= 2 else None, INTERVAL + PROMPT,
                "the second read of the watch")
        first_read, second_read = device.reads()[:2]
        gap = second_read[0] - first_read[1]
        check(INTERVAL - 0.05 <= gap < INTERVAL + PROMPT, "one interval apart (%.2f s)" % gap)
        check(" \u2014 " in win.name and win.name.startswith("DA7DAruz v0.3 | Room 7"),
              "the title tells the last good read: " + win.name)

        device.stop()
        seen = notifications(service, 1)
        check(seen[0] == {"summary": "Room 7", "body": "Cannot read data from this URL!"},
              "a notification that the room cannot be read: %s" % seen[0])
        check(dialogs() == [], "no box for a watched read")
        check(win.name.startswith("DA7DAruz v0.3 \u2014 "), "the title keeps the last good time")
        device.again()
        seen = notifications(service, 2)
        check(seen[1] == {"summary": "Room 7", "body": "Can be read again"},
              "a notification that it reads again: %s" % seen[1])
        reads = len(device.reads())
        waitfor(lambda: True if not busy(win) else None, PROMPT, "the read's end")

        keys("alt+F4")
        check(running.wait(PROMPT) == 0, "closed by the window manager, status 0")
        with open(settings) as file:
            saved = file.read()
        check(saved.startswith("; kept as it is\n[uids]\n1=1234\n\n[urls]\n1=http://kept\n"),
              "the other lines kept")
        check(("\n[watch]\ninterval=10\nurl=%s\n" % device.url) in saved, "the watch saved")

        # No notification service from now on: the watch still reads on time.
        service.stop()
        running = startwindow(program, home, log)
        win = window()
        waitfor(lambda: True if text(urlentry(win)) == device.url else None, PROMPT,
                "the watched URL at the next start")
        waitfor(lambda: True if len(device.reads()) >= reads + 2 else None,
                INTERVAL + 2 * PROMPT, "two reads after the next start")
        restarted = device.reads()[reads:reads + 2]
        gap = restarted[1][0] - restarted[0][1]
        check(INTERVAL - 0.05 <= gap < INTERVAL + PROMPT,
              "on time with no notification service (%.2f s)" % gap)
        check(len(service.seen) == 2, "two notifications in all")
        running.terminate()
        check(running.wait(PROMPT) == 0, "ended by SIGTERM, status 0")
    finally:
        if running.poll() is None:
            running.kill()
        service.stop()


def main():
    with programlog() as log:
        run(sys.argv[1], log)


main()
