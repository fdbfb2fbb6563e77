#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A Secret Service of the tests' own (org.freedesktop.secrets on the session bus), keeping
its items in memory, that can be slow or ask "the user". How it answers a request is chosen
by the item's "user" attribute, which is the key the program keeps a password under:

  slow-<ms>-...     the search, the store and the delete are answered after <ms> milliseconds
  refuse-0-...      the store is refused with an error in the service's own (English) words
  prompt-<ms>-...   the store asks the user: it returns a prompt, and <ms> milliseconds after
                    the client shows it the "user" answers it; while a prompt is open the
                    default keyring reports itself locked, as a real one being unlocked does
  anything else     answered at once

Only the "plain" transfer of secrets is offered. Used by secretservice.sh.
"""
import re
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
PROPERTIES = "org.freedesktop.DBus.Properties"
ROOT = "/org/freedesktop/secrets"
DEFAULT = ROOT + "/collection/login"


def behaviour(attributes):
    m = re.match(r"(slow|prompt|refuse)-(\d+)", str(attributes.get("user", "")))
    return (m.group(1), int(m.group(2))) if m else (None, 0)


def later(ms, call):
    GLib.timeout_add(ms, lambda: (call(), False)[1])


class WithProperties(dbus.service.Object):
    interface = None

    def properties(self):
        return {}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.properties(), signature="sv")

    @dbus.service.method(PROPERTIES, in_signature="ssv")
    def Set(self, interface, name, value):
        pass


class Prompt(WithProperties):
    def __init__(self, bus, path, after_ms, complete):
        super().__init__(bus, path)
        self.after_ms = after_ms
        self.complete = complete

    @dbus.service.method(PROMPT, in_signature="s")
    def Prompt(self, window):
        def answer():
            self.Completed(False, self.complete())
        later(self.after_ms, answer)

    @dbus.service.method(PROMPT)
    def Dismiss(self):
        self.Completed(True, dbus.String("", variant_level=1))

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Item(WithProperties):
    def __init__(self, store, path, label, attributes, secret):
        super().__init__(store.bus, path)
        self.store, self.path = store, path
        self.label, self.attributes, self.secret = label, attributes, secret

    def properties(self):
        return {"Locked": dbus.Boolean(False), "Label": dbus.String(self.label),
                "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(ITEM, out_signature="o", async_callbacks=("ok", "fail"))
    def Delete(self, ok, fail):
        kind, ms = behaviour(self.attributes)

        def delete():
            self.store.items.pop(self.path, None)
            self.remove_from_connection()
            ok(dbus.ObjectPath("/"))
        later(ms if kind == "slow" else 0, delete)

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        return (session, dbus.ByteArray(b""), dbus.ByteArray(self.secret), "text/plain")


class Collection(WithProperties):
    # Clients reach the default keyring by its name and by its alias's path.
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True

    def __init__(self, store):
        super().__init__(store.bus, DEFAULT)
        self.add_to_connection(store.bus, ROOT + "/aliases/default")
        self.store = store

    def properties(self):
        return {"Locked": dbus.Boolean(self.store.open_prompts > 0),
                "Label": dbus.String("login"),
                "Items": dbus.Array([dbus.ObjectPath(p) for p in self.store.items], signature="o"),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo",
                         async_callbacks=("ok", "fail"))
    def CreateItem(self, properties, secret, replace, ok, fail):
        attributes = dict(properties.get(ITEM + ".Attributes", {}))
        label = str(properties.get(ITEM + ".Label", ""))
        value = bytes(secret[2])
        kind, ms = behaviour(attributes)
        if kind == "refuse":
            fail(dbus.exceptions.DBusException(
                "The session does not exist", name="org.freedesktop.Secret.Error.NoSession"))
            return
        if kind == "prompt":
            self.store.open_prompts += 1

            def complete():
                self.store.open_prompts -= 1
                return dbus.ObjectPath(self.store.put(label, attributes, value), variant_level=1)
            ok(dbus.ObjectPath("/"), self.store.prompt(ms, complete))
            return
        later(ms if kind == "slow" else 0,
              lambda: ok(dbus.ObjectPath(self.store.put(label, attributes, value)),
                         dbus.ObjectPath("/")))


class Store(WithProperties):
    def __init__(self, bus):
        super().__init__(bus, ROOT)
        self.bus = bus
        self.items = {}
        self.count = 0
        self.open_prompts = 0
        self.collection = Collection(self)

    def next_path(self, kind):
        self.count += 1
        return "%s/%s/%d" % (ROOT, kind, self.count)

    def put(self, label, attributes, value):
        for path, item in self.items.items():
            if item.attributes == attributes:
                item.secret = value
                return path
        path = DEFAULT + "/" + str(self.count + 1)
        self.count += 1
        self.items[path] = Item(self, path, label, attributes, value)
        return path

    def prompt(self, ms, complete):
        path = self.next_path("prompt")
        Prompt(self.bus, path, ms, complete)
        return dbus.ObjectPath(path)

    def properties(self):
        return {"Collections": dbus.Array([dbus.ObjectPath(DEFAULT)], signature="o")}

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, data):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException(
                "only plain", name="org.freedesktop.DBus.Error.NotSupported")
        return (dbus.String("", variant_level=1), dbus.ObjectPath(self.next_path("session")))

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao",
                         async_callbacks=("ok", "fail"))
    def SearchItems(self, attributes, ok, fail):
        wanted = dict(attributes)
        found = [dbus.ObjectPath(p) for p, item in self.items.items()
                 if all(item.attributes.get(k) == v for k, v in wanted.items())]
        kind, ms = behaviour(wanted)
        later(ms if kind == "slow" else 0,
              lambda: ok(dbus.Array(found, signature="o"), dbus.Array([], signature="o")))

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        return (objects, dbus.ObjectPath("/"))

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        return dbus.Dictionary(
            {p: (session, dbus.ByteArray(b""), dbus.ByteArray(self.items[p].secret),
                 "text/plain") for p in items if p in self.items},
            signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, properties, alias):
        return (dbus.ObjectPath(DEFAULT), dbus.ObjectPath("/"))

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(DEFAULT if name == "default" else "/")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    Store(bus)
    name = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    sys.exit(main())
