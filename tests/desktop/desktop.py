"""What the tests of the real window share: starting it on the display that
desktop.sh made, and finding it on the accessibility bus as a screen reader
does."""

import contextlib
import os
import subprocess
import sys
import time

import pyatspi


def waitfor(find, seconds, what="it"):
    """The first value of find() that is not None, polled until the deadline."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        found = find()
        if found is not None:
            return found
        time.sleep(0.05)
    sys.exit("%s: not seen within %s s" % (what, seconds))


def startwindow(program, home, log):
    """The window, started with that HOME, its output going to log."""
    environment = dict(os.environ, HOME=home, QT_QPA_PLATFORM="xcb",
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", LANG="C.UTF-8")
    return subprocess.Popen([program], env=environment, stdout=log, stderr=subprocess.STDOUT)


@contextlib.contextmanager
def programlog():
    """The file the window's output goes to, shown when the test fails."""
    with open(os.path.join(os.environ["WORK"], "program.log"), "w") as log:
        try:
            yield log
        except BaseException:
            log.flush()
            with open(log.name) as written:
                sys.stderr.write("--- the program's output:\n" + written.read())
            raise


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "DA7DAruz" and app.childCount > 0:
            return app
    return None


def window(seconds=20):
    """The main window on the accessibility bus."""
    return waitfor(application, seconds, "the window on the accessibility bus")[0]


def first(node, role, name=None):
    """The first node of that role (and name) in the tree, depth first."""
    if node.getRoleName() == role and (name is None or node.name == name):
        return node
    for child in node:
        found = first(child, role, name) if child is not None else None
        if found is not None:
            return found
    return None


def text(node):
    return node.queryText().getText(0, -1)


def dialogs():
    """The boxes the program has open."""
    app = application()
    if app is None:
        return []
    return [child for child in app if child is not None and child.getRoleName() == "dialog"]
