#!/usr/bin/python3
"""The exporter's status page in the reader's language, in Debian's Chromium.

Usage: languagepage.py EXPORTER SIMULATOR CATALOGUES OUTPUT-FOLDER
Three rooms: one with its red status light and an error lamp on, one well,
one that cannot be read. A browser whose first language is German, Dutch,
Polish or Hungarian gets the page's own texts (title, summary, what a room
needs, lamp names, on and off) from the catalogue of that language in
CATALOGUES; a French one gets English. Device texts stay as the device sent
them. A screenshot of each goes to OUTPUT-FOLDER. Exits 0 when all holds,
1 with what did not.
"""

import json
import os
import re
import socket
import sys
import tempfile
import urllib.request

from browsing import DEADLINE, Page, browser, check, exporter, printing, stopall, verdict, waitfor

EXPORTER, SIMULATOR, CATALOGUES, OUTPUT = sys.argv[1:5]
LANGUAGES = ("de", "nl", "pl", "hu", "fr")


def catalogue(language):
    """The catalogue's texts by name; English, the msgids, for a language it lacks."""
    path = os.path.join(CATALOGUES, f"da7daruz.{language}.po")
    text = open(path if os.path.exists(path) else os.path.join(CATALOGUES, "da7daruz.hu.po"),
                encoding="utf-8").read()
    entries = re.findall(r'msgctxt "(.+)"\nmsgid "(.*)"\nmsgstr "(.*)"', text)
    english = not os.path.exists(path)
    return {name: json.loads(f'"{msgid if english else msgstr}"') for name, msgid, msgstr in entries}


def tr(texts, name, *values):
    return re.sub(r"%(\d)", lambda mark: str(values[int(mark.group(1)) - 1]), texts[name])


def main():
    os.makedirs(OUTPUT, exist_ok=True)
    processes = []
    folder = tempfile.mkdtemp(prefix="da7daruz-languages-")
    try:
        simulator, found = printing([SIMULATOR, "--port", "0", "--steady", "--count", "2"],
                                    r"serving (http://127\.0\.0\.1:\d+)", 2)
        processes.append(simulator)
        red, well = (match.group(1) for match in found)
        urllib.request.urlopen(red + "/control", data=b"red=1&bad_temperature=1", timeout=DEADLINE)
        refused = socket.socket()  # bound, never listening: every connect is refused
        refused.bind(("127.0.0.1", 0))
        devices = os.path.join(folder, "devices.ini")
        with open(devices, "w", encoding="utf-8") as file:
            file.write(f"[red]\nurl={red}\nuid=1234\n[well]\nurl={well}\nuid=1234\n"
                       f"[unreadable]\nurl=http://127.0.0.1:{refused.getsockname()[1]}\nuid=1234\n")
        os.chmod(devices, 0o600)
        served, url = exporter(EXPORTER, devices)
        processes.append(served)
        rooms = lambda: json.load(urllib.request.urlopen(url + "rooms.json", timeout=DEADLINE))["rooms"]
        waitfor(lambda: [len(room["attention"]) for room in rooms()] == [2, 0, 1], "the rooms read")
        title = rooms()[0]["title"]

        for language in LANGUAGES:
            texts = catalogue(language)
            chromium, port = browser(os.path.join(folder, language), f"--accept-lang={language}")
            processes.append(chromium)
            page = Page(port)
            page.call("Page.enable")
            page.call("Page.navigate", url=url)
            waitfor(lambda: page.value("document.querySelectorAll('.room').length === 3 && "
                                       "!document.getElementById('needing').hidden"), "the rooms")
            languages = page.value("navigator.languages")
            check(languages[:1] == [language], f"{language}: the browser's languages are {languages}")
            shown = "en" if language == "fr" else language
            check(page.value("document.documentElement.lang") == shown,
                  f"{language}: the page says it is in {page.value('document.documentElement.lang')}")
            text = lambda selector: page.value(f"document.querySelector({json.dumps(selector)}).textContent")
            for selector, want in (
                    ("h1", texts["statuspage.title"]),
                    ("#summary", tr(texts, "statuspage.summary", 2, 3)),
                    (".room[data-device=red] .marker", tr(texts, "statuspage.needs", ", ".join((
                        tr(texts, "statuspage.attention.errorlamp", texts["tform1.label9.caption"]),
                        texts["statuspage.attention.red"])))),
                    (".room[data-device=red] h3", texts["tform1.groupbox1.caption"]),
                    (".room[data-device=red] .lamp[data-key=red] .said",
                     texts["tform1.shape15.accessiblename"] + ": " + texts["tform1.output.on"]),
                    (".room[data-device=red] .lamp[data-key=bad_humidity] .said",
                     texts["tform1.label12.caption"] + ": " + texts["tform1.output.off"]),
                    (".room[data-device=red] .phase",
                     tr(texts, "statuspage.phase", texts["frmmain.message04"])),
                    (".room[data-device=red] .title", title)):
                got = text(selector)
                check(got == want, f"{language}: {selector} says {got!r}, not {want!r}")
            needing = text("#needing")
            check(needing.startswith("red: ") and "unreadable: " in needing,
                  f"{language}: the names at the top are {needing!r}")
            page.width(390, 800)
            page.screenshot(os.path.join(OUTPUT, f"language-{language}.png"))
            chromium.kill()
            chromium.wait()
        refused.close()
    finally:
        stopall(processes)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
