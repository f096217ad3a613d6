#!/usr/bin/python3
"""The exporter's status page for forty rooms, in Debian's Chromium.

Usage: crowdpage.py EXPORTER SIMULATOR OUTPUT-FOLDER
Thirty-nine simulated controllers and a room that cannot be read; one
controller turns its red status light on. On a phone (390 px) the two
rooms that need attention are named at the top, each a link to its card,
their cards come first within the first 800 px, each well room is one line
that opens on a tap and stays open, and the page is at most six screens
high; at 1280 px the two come first. A room failing since yesterday, or
since days ago, says so with its day. Screenshots light and dark at both
widths go to OUTPUT-FOLDER. Exits 0 when all holds, 1 with what did not.
"""

import json
import os
import socket
import sys
import tempfile
import urllib.parse
import urllib.request

from browsing import DEADLINE, Page, browser, check, exporter, printing, stopall, verdict, waitfor

EXPORTER, SIMULATOR, OUTPUT = sys.argv[1:4]
ROOMS = 40
RED, UNREADABLE = "room-06", "room-38"

# Where each card stands on the page and whether it is open, in page order.
CARDS = """Array.from(document.querySelectorAll('.room')).map(room => ({
  device: room.id.slice(5), top: room.getBoundingClientRect().top + scrollY,
  open: room.querySelector('details').open}))"""
NAMES = """Array.from(document.querySelectorAll('#needing a')).map(a => a.getAttribute('href'))"""

# The browser's clock moved on by some days, for a page loaded after it.
LATER = """(() => { const Real = Date, ahead = DAYS * 86400000;
  class Later extends Real {
    constructor(...given) { if (given.length) super(...given); else super(Real.now() + ahead); }
    static now() { return Real.now() + ahead; } }
  window.Date = Later; })()"""


def rooms(url):
    answer = urllib.request.urlopen(url + "rooms.json", timeout=DEADLINE)
    return {room["device"]: room for room in json.load(answer)["rooms"]}


def attention(url):
    return {name: [one["alert"] for one in room["attention"]]
            for name, room in rooms(url).items() if room["attention"]}


def loaded(page):
    """Waits for the page to show every room and name the two."""
    waitfor(lambda: page.value("document.querySelectorAll('.room').length === %d && "
                               "document.querySelectorAll('#needing a').length === 2" % ROOMS),
            "every room, two named")


def text(page, selector):
    return page.value(f"document.querySelector({json.dumps(selector)}).textContent")


def main():
    os.makedirs(OUTPUT, exist_ok=True)
    processes = []
    folder = tempfile.mkdtemp(prefix="da7daruz-crowd-")
    try:
        simulator, found = printing([SIMULATOR, "--port", "0", "--steady", "--count", str(ROOMS - 1)],
                                    r"serving (http://127\.0\.0\.1:\d+)", ROOMS - 1)
        processes.append(simulator)
        controllers = iter(match.group(1) for match in found)
        refused = socket.socket()  # bound, never listening: every connect is refused
        refused.bind(("127.0.0.1", 0))
        names = [f"room-{i:02d}" for i in range(1, ROOMS + 1)]
        urls = {name: (f"http://127.0.0.1:{refused.getsockname()[1]}" if name == UNREADABLE
                       else next(controllers)) for name in names}
        devices = os.path.join(folder, "devices.ini")
        with open(devices, "w", encoding="utf-8") as file:
            file.writelines(f"[{name}]\nurl={urls[name]}\nuid=1234\n" for name in names)
        os.chmod(devices, 0o600)
        urllib.request.urlopen(urls[RED] + "/control", data=b"red=1", timeout=DEADLINE)
        served, url = exporter(EXPORTER, devices)
        processes.append(served)
        wanted = {RED: ["TQ7VRedStatusLight"], UNREADABLE: ["TQ7VControllerDown"]}
        check(waitfor(lambda: attention(url) == wanted, "the two rooms needing attention"),
              "two rooms need attention")
        since = rooms(url)[UNREADABLE]["failing_since"]

        chromium, port = browser(folder)
        processes.append(chromium)
        page = Page(port)
        page.call("Page.enable")
        page.width(390, 800)
        page.call("Page.navigate", url=url)
        loaded(page)
        named = text(page, "#needing")
        check(named.startswith(f"{RED}: red status light · {UNREADABLE}: cannot be read since "),
              f"at the top: {named!r}")
        links = page.value(NAMES)
        check(links == [f"#room-{RED}", f"#room-{UNREADABLE}"], f"the names link to {links}")
        check(page.value("Array.from(document.querySelectorAll('#needing a')).every(a => "
                         "document.querySelector(a.getAttribute('href')).classList.contains('attention'))"),
              "a name does not link to its card")
        cards = page.value(CARDS)
        order = [card["device"] for card in cards]
        check(order == [RED, UNREADABLE] + [name for name in names if name not in wanted],
              f"the cards in the order {order}")
        check(all(card["top"] < 800 for card in cards[:2]),
              f"at 390 px the two cards start at {[card['top'] for card in cards[:2]]}")
        check([card["open"] for card in cards] == [True, True] + [False] * (ROOMS - 2),
              "at 390 px a room needing attention is not whole or a well room not one line")
        lines = [card["top"] for card in cards[2:]]
        steps = {round(b - a) for a, b in zip(lines, lines[1:])}
        check(max(steps) < 80, f"at 390 px the well rooms' lines are {sorted(steps)} px apart")
        height = page.value("document.documentElement.scrollHeight")
        check(height <= 6 * 800, f"at 390 px the page is {height} px high")
        for scheme in ("light", "dark"):
            page.scheme(scheme)
            page.screenshot(os.path.join(OUTPUT, f"crowd-phone-{scheme}.png"))
        page.scheme("light")
        # A tap opens a well room's card, which stays open through refreshes.
        page.value("document.querySelector('#room-room-10 summary').click()")
        page.refreshed()
        check(page.value("document.querySelector('#room-room-10 details').open && "
                         "document.querySelector('#room-room-10 .groups') !== null"),
              "a tapped room did not stay open")

        page.width(1280, 900)
        waitfor(lambda: all(card["open"] for card in page.value(CARDS)), "every card whole")
        order = [card["device"] for card in page.value(CARDS)]
        check(order[:2] == [RED, UNREADABLE], f"at 1280 px the cards come as {order[:3]}")
        for scheme in ("light", "dark"):
            page.scheme(scheme)
            page.screenshot(os.path.join(OUTPUT, f"crowd-desktop-{scheme}.png"))
        page.scheme("light")

        # The same failure seen from a day later and from three days later.
        at = "new Date(%s)" % json.dumps(since)
        yesterday = page.value("new Intl.RelativeTimeFormat([], {numeric: 'auto'}).format(-1, 'day')")
        date = page.value(f"{at}.toLocaleDateString([], {{day: 'numeric', month: 'short'}})")
        for days, day in ((1, yesterday), (3, date)):
            later = page.call("Page.addScriptToEvaluateOnNewDocument",
                              source=LATER.replace("DAYS", str(days)))
            page.call("Page.reload")
            loaded(page)
            named = text(page, "#needing")
            failure = text(page, f"#room-{UNREADABLE} .failure")
            check(f"cannot be read since {day} " in named, f"{days} days on the summary says {named!r}")
            check(failure.startswith(f"Since {day} "), f"{days} days on the card says {failure!r}")
            page.call("Page.removeScriptToEvaluateOnNewDocument", identifier=later["identifier"])
        refused.close()
    finally:
        stopall(processes)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
