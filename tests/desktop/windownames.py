"""Reads the window's names and descriptions as a screen reader does, over
the accessibility bus, and compares them with the expected listing.

Usage: desktop.sh windownames.py PROGRAM EXPECTED"""

import difflib
import os
import sys

from desktop import first, programlog, startwindow, waitfor, window

TYPED = "http://127.0.0.1:39631"


def line(node, depth):
    return "%s%s | %s | %s" % ("  " * depth, node.getRoleName(), node.name, node.description)


def listing(node, depth=0):
    lines = [line(node, depth)]
    for child in node:
        if child is not None:
            lines += listing(child, depth + 1)
    return lines


def main():
    with open(sys.argv[2], encoding="utf-8") as expected:
        wanted = expected.read().splitlines()
    home = os.path.join(os.environ["WORK"], "home")
    os.mkdir(home)
    with programlog() as log:
        program = startwindow(sys.argv[1], home, log)
        try:
            check(wanted, window())
        finally:
            program.kill()
            program.wait()


def check(wanted, window):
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
