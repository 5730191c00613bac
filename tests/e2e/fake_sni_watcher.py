"""A stand-in for the desktop's StatusNotifierWatcher (and host) on a private
session bus, for the tray end-to-end test. Needs PyGObject (Gio).

    fake_sni_watcher.py LOG CONTROL -- PROGRAM ARGS...

It owns org.kde.StatusNotifierWatcher, then starts PROGRAM and exits with
its status. Every item that registers is watched: after the registration
and after each signal the item sends, one JSON line goes to LOG:

    {"event": "item", "why": "register"|<signal>, "bus": ..., "path": ...,
     "props": {Id, Title, Status, IconName, XAyatanaLabel, Menu, ...},
     "menu": [{"id": 3, "label": "打开主窗口", "enabled": true}, ...]}

CONTROL is a FIFO; each line written to it is a JSON command:
    {"click": "<menu label>"}   sends the dbusmenu "clicked" event to the
                                newest item's entry with that label.
"""

import json
import os
import signal
import subprocess
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PLAIN = (str, int, float, bool)


class Watcher:
    def __init__(self, log_path, control_path, argv):
        self.log = open(log_path, "a", buffering=1, encoding="utf-8")
        self.argv = argv
        self.items = []  # (bus, path) in registration order
        self.menus = {}  # (bus, path) -> last menu list
        self.conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.loop = GLib.MainLoop()
        self.child = None
        self.exited = False
        self.status = 1
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.conn.register_object("/StatusNotifierWatcher", info, self.on_call, self.on_get, None)
        fd = os.open(control_path, os.O_RDWR | os.O_NONBLOCK)
        self.control = os.fdopen(fd, "r", encoding="utf-8")
        GLib.io_add_watch(fd, GLib.PRIORITY_DEFAULT, GLib.IO_IN, self.on_control)
        Gio.bus_own_name_on_connection(self.conn, "org.kde.StatusNotifierWatcher",
                                       Gio.BusNameOwnerFlags.NONE, self.on_name, self.on_lost)

    def write(self, record):
        self.log.write(json.dumps(record, ensure_ascii=False) + "\n")

    # -- the watcher's own interface

    def on_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # Ayatana sends its object path; others send a bus name.
            if service.startswith("/"):
                bus, obj = sender, service
            else:
                bus, obj = service, "/StatusNotifierItem"
            invocation.return_value(None)
            key = (bus, obj)
            if key not in self.items:
                self.items.append(key)
                conn.signal_subscribe(bus, ITEM, None, obj, None, Gio.DBusSignalFlags.NONE,
                                      lambda *a, k=key: self.inspect(k, a[4]))
                conn.signal_subscribe(bus, MENU, "LayoutUpdated", None, None, Gio.DBusSignalFlags.NONE,
                                      lambda *a, k=key: self.inspect(k, "LayoutUpdated"))
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (bus + obj,)))
            self.inspect(key, "register")
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_get(self, conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [b + p for b, p in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    # -- reading an item

    def inspect(self, key, why):
        bus, obj = key
        self.conn.call(bus, obj, "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ITEM,)),
                       GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 5000, None,
                       lambda c, res: self.got_props(key, why, c, res))

    def got_props(self, key, why, conn, res):
        try:
            raw = conn.call_finish(res).unpack()[0]
        except GLib.Error as e:
            self.write({"event": "error", "why": why, "text": e.message})
            return
        props = {k: v for k, v in raw.items() if isinstance(v, PLAIN)}
        menu_path = props.get("Menu")
        if not menu_path or menu_path == "/":
            self.write({"event": "item", "why": why, "bus": key[0], "path": key[1], "props": props, "menu": []})
            return
        conn.call(key[0], menu_path, MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                  None, Gio.DBusCallFlags.NONE, 5000, None,
                  lambda c, r: self.got_menu(key, why, props, c, r))

    def got_menu(self, key, why, props, conn, res):
        entries = []
        try:
            layout = conn.call_finish(res).unpack()[1]

            def walk(node):
                nid, p, children = node
                if nid != 0:
                    entries.append({"id": nid, "label": p.get("label", ""), "type": p.get("type", "standard"),
                                    "enabled": p.get("enabled", True), "visible": p.get("visible", True)})
                for c in children:
                    walk(c)
            walk(layout)
        except GLib.Error as e:
            self.write({"event": "error", "why": why, "text": e.message})
        self.menus[key] = (props.get("Menu"), entries)
        self.write({"event": "item", "why": why, "bus": key[0], "path": key[1], "props": props, "menu": entries})

    # -- commands from the test

    def on_control(self, fd, cond):
        for line in self.control.read().splitlines():
            try:
                self.command(json.loads(line))
            except Exception as e:  # a bad command is reported, the watcher goes on
                self.write({"event": "error", "why": "control", "text": str(e)})
        return True

    def command(self, cmd):
        label = cmd["click"]
        key = self.items[-1]
        menu_path, entries = self.menus[key]
        entry = next(e for e in entries if e["label"] == label)
        self.conn.call(key[0], menu_path, MENU, "Event",
                       GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("i", 0), 0)),
                       None, Gio.DBusCallFlags.NONE, 5000, None,
                       lambda c, r: (c.call_finish(r), self.write({"event": "clicked", "label": label})))

    # -- the program

    def on_name(self, conn, name):
        self.write({"event": "watcher", "name": name})
        self.child = subprocess.Popen(self.argv)
        GLib.child_watch_add(GLib.PRIORITY_DEFAULT, self.child.pid, self.on_child_exit)

    def on_child_exit(self, pid, status):
        self.exited = True
        self.status = os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else status
        self.loop.quit()

    def on_lost(self, conn, name):
        self.write({"event": "error", "why": "name", "text": "could not own " + name})
        self.loop.quit()

    def run(self):
        def stop(*_):
            if self.child and not self.exited:
                os.kill(self.child.pid, signal.SIGTERM)
            else:
                self.loop.quit()
            return True
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
        self.loop.run()
        return self.status if isinstance(self.status, int) and self.status >= 0 else 1


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    return Watcher(sys.argv[1], sys.argv[2], sys.argv[4:]).run()


if __name__ == "__main__":
    sys.exit(main())
