"""Fake desktop services on the private session bus, written with GDBus (python3-gi): a
status-notifier watcher that also acts as the tray host, a notification server, a
launcher-entry listener and a session manager.

They are served by the default GLib main context; every wait of `waiting` iterates it, so every
peer answers while a test waits for the program. `TrayOnTheDesktop` is the exception: it serves
on a thread of its own, for tests that only need a tray to be there and wait in other ways."""
import threading
import time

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
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>"""

SESSION_MANAGER_NAME = "org.gnome.SessionManager"
SESSION_MANAGER_PATH = "/org/gnome/SessionManager"
CLIENT_PATH = SESSION_MANAGER_PATH + "/Client1"
CLIENT_PRIVATE_INTERFACE = "org.gnome.SessionManager.ClientPrivate"

SESSION_MANAGER_XML = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
  </interface>
</node>"""

CLIENT_PRIVATE_XML = """
<node>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg type="b" direction="in"/><arg type="s" direction="in"/>
    </method>
    <signal name="Stop"/>
    <signal name="QueryEndSession"><arg type="u"/></signal>
    <signal name="EndSession"><arg type="u"/></signal>
    <signal name="CancelEndSession"/>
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
    """org.kde.StatusNotifierWatcher, and a host reading what registers with it. With
    `host=False` it is a watcher without a host (a desktop that shows no status icons) until
    `set_host(True)`."""

    def __init__(self, host=True):
        self.connection = bus()
        self.registrations = []  # (service as given, sender)
        self.host_registered = host
        self.host_answers = []  # what each question about the host was answered
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.object_id = self.connection.register_object(
            WATCHER_PATH, info, self._call, self._property, None)
        self.owner = own_name(self.connection, WATCHER_NAME)

    def stop(self):
        """Goes away as a watcher process that exits: its connection closes."""
        close(self.connection)

    def set_host(self, registered):
        """A host registers with the watcher, or the last one goes, as the watcher announces;
        returns once a client has asked about the host and been told."""
        asked = len(self.host_answers)
        self.host_registered = registered
        signal = "StatusNotifierHostRegistered" if registered else "StatusNotifierHostUnregistered"
        self.connection.emit_signal(None, WATCHER_PATH, "org.kde.StatusNotifierWatcher", signal,
                                    None)
        wait_until(lambda: registered in self.host_answers[asked:], 60,
                   "a client to ask about the host")

    def answer_held(self):
        """Answers the Notify calls held so far, and holds no more."""
        self.hold_answers = False
        held, self.held = self.held, []
        for invocation, number in held:
            invocation.return_value(GLib.Variant("(u)", (number,)))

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
            self.host_answers.append(self.host_registered)
            return GLib.Variant("b", self.host_registered)
        return GLib.Variant("i", 0)

    def wait_for_item(self, seconds=60, after=0):
        wait_until(lambda: len(self.registrations) > after, seconds, "the item to register")
        return Item(self.connection, *self.registrations[-1])


class TrayOnTheDesktop:
    """A watcher with a registered host, served on a thread of its own so that it answers
    whatever the test does meanwhile: for tests that only need the desktop to show status icons
    (closing the window then hides it into the tray) and wait without running the GLib loop."""

    def __init__(self):
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.failure = None
        started = threading.Event()
        self.thread = threading.Thread(target=self._serve, args=(started,), daemon=True)
        self.thread.start()
        if not started.wait(30) or self.failure:
            raise AssertionError(f"the tray did not start: {self.failure}")

    def _serve(self, started):
        self.context.push_thread_default()
        try:
            # Made here, the connection dispatches its calls to this thread's context.
            self.connection = bus()
            info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
            self.connection.register_object(WATCHER_PATH, info, self._call, self._property,
                                            None)
            reply = self.connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", GLib.Variant("(su)", (WATCHER_NAME, 4)),  # 4: do not queue
                GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 10000, None)
            if reply.unpack()[0] != 1:  # 1: the primary owner
                raise AssertionError(f"cannot own {WATCHER_NAME}")
        except Exception as error:  # noqa: BLE001 - reported to the starting thread
            self.failure = error
            started.set()
            return
        started.set()
        self.loop.run()
        self.context.pop_thread_default()

    def answer_held(self):
        """Answers the Notify calls held so far, and holds no more."""
        self.hold_answers = False
        held, self.held = self.held, []
        for invocation, number in held:
            invocation.return_value(GLib.Variant("(u)", (number,)))

    def _call(self, connection, sender, path, interface, method, params, invocation):
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [])
        return GLib.Variant("i", 0)

    def stop(self):
        close(self.connection)
        quit_source = GLib.idle_source_new()
        quit_source.set_callback(lambda *_: self.loop.quit())
        quit_source.attach(self.context)
        self.thread.join(30)


class SessionManager:
    """org.gnome.SessionManager: takes one client's registration, records its answers, and
    sends it the signals of a session that ends."""

    def __init__(self):
        self.connection = bus()
        self.registrations = []  # (app id, startup id, sender)
        self.responses = []  # (ok, reason)
        manager = Gio.DBusNodeInfo.new_for_xml(SESSION_MANAGER_XML).interfaces[0]
        client = Gio.DBusNodeInfo.new_for_xml(CLIENT_PRIVATE_XML).interfaces[0]
        self.connection.register_object(SESSION_MANAGER_PATH, manager, self._call, None, None)
        self.connection.register_object(CLIENT_PATH, client, self._call, None, None)
        self.owner = own_name(self.connection, SESSION_MANAGER_NAME)

    def stop(self):
        close(self.connection)

    def answer_held(self):
        """Answers the Notify calls held so far, and holds no more."""
        self.hold_answers = False
        held, self.held = self.held, []
        for invocation, number in held:
            invocation.return_value(GLib.Variant("(u)", (number,)))

    def _call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterClient":
            self.registrations.append((*params.unpack(), sender))
            invocation.return_value(GLib.Variant("(o)", (CLIENT_PATH,)))
        elif method == "EndSessionResponse":
            self.responses.append(params.unpack())
            invocation.return_value(None)

    def wait_for_client(self, seconds=60):
        wait_until(lambda: self.registrations, seconds, "the program to register")
        return self.registrations[-1]

    def query_until_answered(self, seconds=60):
        """Asks the client whether the session may end until it answers. The client hears the
        manager's signals only once it has subscribed, some time after registering, so the
        question is asked again every half second until the first answer comes."""
        asked = [0.0]

        def answered():
            if self.responses:
                return True
            now = time.monotonic()
            if now - asked[0] >= 0.5:
                asked[0] = now
                self.send("QueryEndSession", 0)
            return False
        wait_until(answered, seconds, "an answer to QueryEndSession")

    def send(self, signal, flags=None):
        """Sends one of the client's signals to the registered client."""
        params = GLib.Variant("(u)", (flags,)) if flags is not None else None
        self.connection.emit_signal(self.registrations[-1][2], CLIENT_PATH,
                                    CLIENT_PRIVATE_INTERFACE, signal, params)
        self.connection.flush_sync(None)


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
    """org.freedesktop.Notifications that records every Notify and CloseNotification, or
    refuses the Notify calls."""

    def __init__(self, capabilities=("body",)):
        self.connection = bus()
        self.capabilities = list(capabilities)
        self.received = []
        self.senders = []
        self.closed = []  # the ids CloseNotification was called with
        self.refuse_with = None
        # While set, Notify calls are recorded but answered only by `answer_held`.
        self.hold_answers = False
        self.held = []
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
        self.object_id = self.connection.register_object(
            NOTIFICATIONS_PATH, info, self._call, None, None)
        self.owner = own_name(self.connection, NOTIFICATIONS_NAME)

    def stop(self):
        close(self.connection)

    def invoke(self, notification_id, action):
        """The user picks `action` on the notification numbered `notification_id` (the
        answer to its Notify, counted from 1)."""
        self.connection.emit_signal(self.senders[notification_id - 1], NOTIFICATIONS_PATH,
                                    "org.freedesktop.Notifications", "ActionInvoked",
                                    GLib.Variant("(us)", (notification_id, action)))
        self.connection.flush_sync(None)

    def answer_held(self):
        """Answers the Notify calls held so far, and holds no more."""
        self.hold_answers = False
        held, self.held = self.held, []
        for invocation, number in held:
            invocation.return_value(GLib.Variant("(u)", (number,)))

    def _call(self, connection, sender, path, interface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "Notify":
            if self.refuse_with:
                invocation.return_dbus_error("org.freedesktop.Notifications.Error.Refused",
                                             self.refuse_with)
                return
            self.received.append(params)
            self.senders.append(sender)
            if self.hold_answers:
                self.held.append((invocation, len(self.received)))
                return
            invocation.return_value(GLib.Variant("(u)", (len(self.received),)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "zelvar", "1", "1.2")))
        elif method == "CloseNotification":
            self.closed.append(params.unpack()[0])
            invocation.return_value(None)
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
