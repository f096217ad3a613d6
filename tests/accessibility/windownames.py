"""Reads the window's names and descriptions as a screen reader does, over
the accessibility bus, and compares them with the expected listing.

Usage: windownames.py EXPECTED
The program must be starting on the bus this script talks to."""

import difflib
import sys
import time

import pyatspi

TYPED = "http://127.0.0.1:39631"


def waitfor(find, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        found = find()
        if found is not None:
            return found
        time.sleep(0.05)
    sys.exit("not seen on the accessibility bus within %s s" % seconds)


def program():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "DA7DAruz" and app.childCount > 0:
            return app
    return None


def line(node, depth):
    return "%s%s | %s | %s" % ("  " * depth, node.getRoleName(), node.name, node.description)


def listing(node, depth=0):
    lines = [line(node, depth)]
    for child in node:
        if child is not None:
            lines += listing(child, depth + 1)
    return lines


def first(node, role):
    if node.getRoleName() == role:
        return node
    for child in node:
        found = first(child, role) if child is not None else None
        if found is not None:
            return found
    return None


def main():
    with open(sys.argv[1], encoding="utf-8") as expected:
        wanted = expected.read().splitlines()
    window = waitfor(program, 20)[0]
    seen = ["# at start"] + listing(window)
    # Typing into the box, as a screen reader's user or an on-screen
    # keyboard does; the box keeps its name and shows the text as its value.
    box = first(window, "combo box")
    entry = [child for child in box if child.getRoleName() == "text"][0]
    entry.queryEditableText().setTextContents(TYPED)
    waitfor(lambda: True if entry.queryText().getText(0, -1) == TYPED else None, 5)
    seen += ["# with a URL typed", line(box, 0), "  text: " + entry.queryText().getText(0, -1)]
    if seen != wanted:
        sys.stdout.writelines(difflib.unified_diff(
            [l + "\n" for l in wanted], [l + "\n" for l in seen], "expected", "seen"))
        sys.exit(1)


main()
