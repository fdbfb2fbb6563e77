#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Reads the real program as a screen reader does, through the desktop's accessibility bus
# (at-spi): builds Teloria (build/atspi), starts it on a display of its own (Xvfb) inside a
# private D-Bus session, types a small book into it with real key presses and dumps what
# at-spi shows of the main window and the two search dialogs (build/atspi/atspi-tree.txt).
# Fails unless the fields, the lists, the buttons and the search fields carry their names, a
# list shows its rows with their text, and an arrow key in a list tells the reader the
# record it lands on.
#   scripts/checks/atspi.sh [repo]   TELORIA_CHECK_BUILDS=<folder> for the build (default build/)
set -uo pipefail
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
build=${TELORIA_CHECK_BUILDS:-$top/build}/atspi
jobs=$(nproc)
python=/usr/bin/python3 # Debian's, where python3-pyatspi lives

for tool in Xvfb dbus-run-session xdotool /usr/libexec/at-spi-bus-launcher "$python"; do
  command -v "$tool" >/dev/null \
    || { echo "atspi: $tool is missing (bash scripts/setup.sh --test installs it)"; exit 1; }
done
"$python" -c 'import pyatspi' 2>/dev/null \
  || { echo "atspi: python3-pyatspi is missing (bash scripts/setup.sh --test installs it)"; exit 1; }

mkdir -p "$build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELORIA_BUILD_TESTS=OFF \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; echo "atspi: configuring failed"; exit 1; }
cmake --build "$build" -j "$jobs" --target teloria || { echo "atspi: building failed"; exit 1; }

tmp=$(mktemp -d)
chmod 700 "$tmp"
# shellcheck source=../lib/xvfb.sh
. "$top/scripts/lib/xvfb.sh"
cleanup() {
  xvfb_stop
  rm -rf "$tmp"
}
trap cleanup EXIT

# A display of its own. No window manager: the reader below gives the windows the keyboard
# itself.
xvfb_start "$tmp" 1280x1024x24 2>&1 || { echo "atspi: Xvfb did not start"; exit 1; }
display=$xvfb_display

cat >"$tmp/reader.py" <<'PY'
# Drives Teloria with key presses and reads it back through at-spi, as a screen reader would.
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

program, display, workdir, dump_file = sys.argv[1:5]
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_RUNTIME_DIR=workdir)
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def xdo(*args):
    return subprocess.run(["xdotool", *args], env=env, check=True, capture_output=True,
                          text=True, timeout=30).stdout


def focus_window(title):
    """Gives the window named title the keyboard (there is no window manager to do it)."""
    window = xdo("search", "--sync", "--onlyvisible", "--name", "^" + title + "$").split()[0]
    xdo("windowfocus", "--sync", window)


def wait_for(probe, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            found = probe()
        except GLib.Error:  # an object went away while the window changed
            found = None
        if found:
            return found
        time.sleep(0.1)
    return None


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "teloria":
            return app
    return None


def descendants(acc, rows=True):
    yield acc
    if not rows and acc.getRole() == pyatspi.ROLE_LIST:
        return
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from descendants(child, rows)


def find(root, role, name):
    for acc in descendants(root, rows=False):
        if acc.getRole() == role and acc.name == name:
            return acc
    return None


def top_window(app, role, name):
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.getRole() == role and w.name == name:
            return w
    return None


def rows_of(lst):
    return [lst.getChildAtIndex(i).name for i in range(lst.childCount)]


def dump(acc, out, depth=0):
    states = ",".join(sorted(pyatspi.stateToString(s) for s in acc.getState().getStates()))
    out.append("%s[%s] %r %r {%s}" % ("  " * depth, acc.getRoleName(), acc.name,
                                      acc.description, states))
    shown = acc.childCount
    if acc.getRole() == pyatspi.ROLE_LIST:
        shown = min(shown, 10)
    for i in range(shown):
        dump(acc.getChildAtIndex(i), out, depth + 1)
    if shown < acc.childCount:
        out.append("%s... %d rows in all" % ("  " * (depth + 1), acc.childCount))


book = [("Иван Петров", "+7-495-111", "работа"), ("Ёлка", "8800", ""),
        ("анна", "112", "соседка")]
teloria = subprocess.Popen([program], cwd=workdir, env=env)
tree = []
try:
    app = wait_for(application, 30)
    if not check(app is not None, "the program shows up on the accessibility bus"):
        sys.exit(1)
    frame = wait_for(lambda: top_window(app, pyatspi.ROLE_FRAME, "Teloria 1.0"))
    if not check(frame is not None, "the main window 'Teloria 1.0' is there"):
        sys.exit(1)

    controls = [(pyatspi.ROLE_TEXT, "field", "Имя"), (pyatspi.ROLE_TEXT, "field", "Номер"),
                (pyatspi.ROLE_TEXT, "field", "Комментарий"), (pyatspi.ROLE_LIST, "list", "Имя"),
                (pyatspi.ROLE_LIST, "list", "Номер"), (pyatspi.ROLE_LIST, "list", "Комментарий"),
                (pyatspi.ROLE_PUSH_BUTTON, "button", "Добавить"),
                (pyatspi.ROLE_PUSH_BUTTON, "button", "Удалить")]
    for role, kind, name in controls:
        acc = find(frame, role, name)
        check(acc is not None and acc.description != "",
              "the %s %r has its name and a description" % (kind, name))

    # A small book typed in as a user would: name, Tab, number, Tab, comment, Enter.
    fields = [find(frame, pyatspi.ROLE_TEXT, n) for n in ("Имя", "Номер", "Комментарий")]

    def type_into(field, text):
        # xdotool types a letter that the keyboard map lacks by remapping a key for it, and
        # now and then the program reads the key before the new map: such a letter is lost.
        # The field shows what arrived, so the text is typed again over it until it is whole.
        for _ in range(5):
            xdo("type", "--delay", "40", text)
            if wait_for(lambda: field.queryText().getText(0, -1) == text, 2):
                return True
            print("      typed %r again: it arrived as %r" % (text, field.queryText().getText(0, -1)))
            xdo("key", "ctrl+a")
        return check(False, "typing %r into the field %r" % (text, field.name))

    focus_window("Teloria 1.0")
    for record in book:
        for field, text in zip(fields, record):
            if text:
                type_into(field, text)
            xdo("key", "Return" if field is fields[2] else "Tab")
    names = find(frame, pyatspi.ROLE_LIST, "Имя")
    numbers = find(frame, pyatspi.ROLE_LIST, "Номер")
    comments = find(frame, pyatspi.ROLE_LIST, "Комментарий")
    wait_for(lambda: names.childCount == len(book), 10)
    check(rows_of(names) == [r[0] for r in book], "the names list shows its rows: %s" % rows_of(names))
    check(rows_of(numbers) == [r[1] for r in book], "the numbers list shows its rows")
    check(rows_of(comments) == [r[2] for r in book], "the comments list shows its rows")
    check(names.queryTable().nRows == len(book), "the names list tells its row count")
    last = names.getChildAtIndex(len(book) - 1)
    check(last.getRole() == pyatspi.ROLE_LIST_ITEM
          and last.getState().contains(pyatspi.STATE_SELECTED),
          "the record just added is the selected list item")

    # Into the names list and one row up: the reader hears the record the keyboard lands on.
    heard = []

    def on_event(event):
        try:
            heard.append((event.source.getRoleName(), event.source.name, event.detail1))
        except GLib.Error:
            pass  # gone before it could be asked

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused")
    steps = iter([lambda: names.queryComponent().grabFocus(), lambda: xdo("key", "Up"),
                  lambda: pyatspi.Registry.stop()])

    def step():
        next(steps)()
        return True

    # The program learns of the listener through the bus: give it a moment before acting.
    GLib.timeout_add(1500, step)
    GLib.timeout_add(10000, lambda: pyatspi.Registry.stop())
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_event, "object:state-changed:focused")
    focused_rows = [name for role, name, focused in heard if role == "list item" and focused]
    check(book[1][0] in focused_rows,
          "an arrow key in the names list tells the reader %r (heard: %s)" % (book[1][0], heard))
    name_field = find(frame, pyatspi.ROLE_TEXT, "Имя")
    check(wait_for(lambda: name_field.queryText().getText(0, -1) == book[1][0], 5),
          "the record picked with the arrow key is in the name field")

    dump(app, tree)

    # The two search dialogs: their fields by name; a search by number finds a record.
    for keys, caption, field in [("ctrl+f", "По имени", "Поиск по имени"),
                                 ("ctrl+alt+f", "По телефону", "Поиск по телефону")]:
        focus_window("Teloria 1.0")
        xdo("key", keys)
        dialog = wait_for(lambda: top_window(app, pyatspi.ROLE_DIALOG, caption), 10)
        if not check(dialog is not None, "the search dialog %r opens" % caption):
            continue
        edit = find(dialog, pyatspi.ROLE_TEXT, field)
        check(edit is not None and edit.description != "",
              "its field is %r with a description" % field)
        dump(dialog, tree)
        focus_window(caption)
        if caption == "По телефону":
            xdo("type", "--delay", "40", "11")
            xdo("key", "Return")
            found = wait_for(lambda: numbers.getChildAtIndex(2).getState().contains(
                pyatspi.STATE_SELECTED), 5)
            check(found, "a search by number leaves the reader on the record found")
        xdo("key", "Escape")
        check(wait_for(lambda: top_window(app, pyatspi.ROLE_DIALOG, caption) is None, 10),
              "Esc closes %r" % caption)
finally:
    with open(dump_file, "w", encoding="utf-8") as out:
        out.write("\n".join(tree) + "\n")
    teloria.terminate()
    try:
        teloria.wait(10)
    except subprocess.TimeoutExpired:
        teloria.kill()

print("\n".join(tree))
if failures:
    print("atspi: %d of the reader's checks failed" % len(failures))
    sys.exit(1)
PY

# A session bus of its own: the at-spi bus and its registry start on it when first asked
# for, and end with it.
dump="$build/atspi-tree.txt"
timeout 300 dbus-run-session -- "$python" "$tmp/reader.py" "$build/app/teloria" "$display" "$tmp" "$dump" \
  2> >(grep -v -e 'Failed to set fd limit' -e 'Activating service' -e 'Successfully activated' \
         -e 'SpiRegistry daemon is running' >&2)
rc=$?
if [[ $rc -ne 0 ]]; then
  echo "atspi: FAILED (exit $rc); the tree as read is in $dump"
  exit 1
fi
echo "atspi: the main window and both search dialogs read through at-spi, rows and all"
