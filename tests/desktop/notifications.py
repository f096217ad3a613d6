"""A desktop notification service of the test's own on the session bus: it
answers Notify as a desktop's does and writes each notification as a line
of JSON ({"summary": ..., "body": ...}) to its standard output; "ready" once
it owns the name."""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  </interface>
</node>
"""

shown = 0


def called(connection, sender, path, interface, method, parameters, invocation):
    global shown
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
        return
    _, _, _, summary, body, _, _, _ = parameters.unpack()
    print(json.dumps({"summary": summary, "body": body}), flush=True)
    shown += 1
    invocation.return_value(GLib.Variant("(u)", (shown,)))


def acquired(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], called)


def owned(connection, name):
    print("ready", flush=True)


def lost(connection, name):
    sys.exit("could not own " + name)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                 Gio.BusNameOwnerFlags.NONE, acquired, owned, lost)
GLib.MainLoop().run()
