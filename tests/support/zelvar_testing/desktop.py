"""Fake desktop services on the private session bus, written with GDBus (python3-gi): a
status-notifier watcher that also acts as the tray host, a notification server and a
launcher-entry listener.

They are served by the default GLib main context; every wait of `waiting` iterates it, so every
peer answers while a test waits for the program."""
import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from zelvar_testing.waiting import wait_until  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
NOTIFICATIONS_NAME = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
LAUNCHER_INTERFACE = "com.canonical.Unity.LauncherEntry"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>"""

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>"""


def bus():
    """A connection of its own to the session bus, as a separate desktop process would have:
    closing it releases every name it owns."""
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    return Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def close(connection):
    if not connection.is_closed():
        connection.close_sync(None)


def own_name(connection, name):
    """Owns `name` on `connection` and waits until the bus has granted it."""
    state = {}
    owner = Gio.bus_own_name_on_connection(
        connection, name, Gio.BusNameOwnerFlags.NONE,
        lambda *_: state.setdefault("owned", True),
        lambda *_: state.setdefault("lost", True))
    wait_until(lambda: state, 10, f"owning {name}")
    if "lost" in state:
        raise AssertionError(f"cannot own {name}")
    return owner


class Watcher:
    """org.kde.StatusNotifierWatcher, and a host reading what registers with it."""

    def __init__(self):
        self.connection = bus()
        self.registrations = []  # (service as given, sender)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.object_id = self.connection.register_object(
            WATCHER_PATH, info, self._call, self._property, None)
        self.owner = own_name(self.connection, WATCHER_NAME)

    def stop(self):
        """Goes away as a watcher process that exits: its connection closes."""
        close(self.connection)

    def _call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.registrations.append((params.unpack()[0], sender))
            connection.emit_signal(None, WATCHER_PATH, interface, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (params.unpack()[0],)))
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [service for service, _ in self.registrations])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def wait_for_item(self, seconds=60, after=0):
        wait_until(lambda: len(self.registrations) > after, seconds, "the item to register")
        return Item(self.connection, *self.registrations[-1])


class Item:
    """The registered item as a host sees it."""

    def __init__(self, connection, service, sender):
        self.connection = connection
        # A service given as an object path lives on the registering connection.
        if service.startswith("/"):
            self.name, self.path = sender, service
        else:
            self.name, self.path = service, ITEM_PATH
        self.menu_changes = []
        self.item_signals = []
        connection.signal_subscribe(self.name, MENU_INTERFACE, None, None, None,
                                    Gio.DBusSignalFlags.NONE, self._on_menu_signal)
        connection.signal_subscribe(self.name, ITEM_INTERFACE, None, self.path, None,
                                    Gio.DBusSignalFlags.NONE, self._on_item_signal)

    def _on_menu_signal(self, connection, sender, path, interface, signal, params):
        self.menu_changes.append((signal, params.unpack()))

    def _on_item_signal(self, connection, sender, path, interface, signal, params):
        self.item_signals.append(signal)

    def call(self, path, interface, method, signature, args, reply_type=None):
        params = GLib.Variant(signature, args) if signature else None
        reply = self.connection.call_sync(self.name, path, interface, method, params,
                                          GLib.VariantType(reply_type) if reply_type else None,
                                          Gio.DBusCallFlags.NONE, 10000, None)
        return reply

    def properties(self):
        reply = self.call(self.path, "org.freedesktop.DBus.Properties", "GetAll", "(s)",
                          (ITEM_INTERFACE,))
        return reply.get_child_value(0)  # a{sv}, kept as a variant to see the types

    def property(self, name):
        return self.properties().lookup_value(name, None)

    def activate(self, x=10, y=10):
        self.call(self.path, ITEM_INTERFACE, "Activate", "(ii)", (x, y))

    def menu_path(self):
        return self.property("Menu").unpack()

    def layout(self):
        reply = self.call(self.menu_path(), MENU_INTERFACE, "GetLayout", "(iias)", (0, -1, []))
        revision, (root_id, root_props, children) = reply.unpack()
        return revision, root_props, [
            {"id": child[0], **child[1]} for child in children]

    def entry_id(self, item_id_text):
        """The dbusmenu id of the entry showing `label`."""
        for entry in self.layout()[2]:
            if entry.get("label") == item_id_text:
                return entry["id"]
        raise AssertionError(f"no menu entry '{item_id_text}'")

    def click(self, label):
        self.call(self.menu_path(), MENU_INTERFACE, "Event", "(isvu)",
                  (self.entry_id(label), "clicked", GLib.Variant("i", 0), 0))

    def toggle_state(self, label):
        for entry in self.layout()[2]:
            if entry.get("label") == label:
                return entry.get("toggle-state")
        raise AssertionError(f"no menu entry '{label}'")


class NotificationServer:
    """org.freedesktop.Notifications that records every Notify, or refuses them."""

    def __init__(self, capabilities=("body",)):
        self.connection = bus()
        self.capabilities = list(capabilities)
        self.received = []
        self.refuse_with = None
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
        self.object_id = self.connection.register_object(
            NOTIFICATIONS_PATH, info, self._call, None, None)
        self.owner = own_name(self.connection, NOTIFICATIONS_NAME)

    def stop(self):
        close(self.connection)

    def _call(self, connection, sender, path, interface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "Notify":
            if self.refuse_with:
                invocation.return_dbus_error("org.freedesktop.Notifications.Error.Refused",
                                             self.refuse_with)
                return
            self.received.append(params)
            invocation.return_value(GLib.Variant("(u)", (len(self.received),)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "zelvar", "1", "1.2")))
        else:
            invocation.return_value(None)


class LauncherListener:
    """Every com.canonical.Unity.LauncherEntry Update signal on the bus, from any sender."""

    def __init__(self):
        self.connection = bus()
        self.updates = []
        self.connection.signal_subscribe(None, LAUNCHER_INTERFACE, "Update", None, None,
                                         Gio.DBusSignalFlags.NONE, self._on_update)

    def stop(self):
        close(self.connection)

    def _on_update(self, connection, sender, path, interface, signal, params):
        self.updates.append(params)
