#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The sync through the real window against Radicale at 10,000 cards, beside vdirsyncer.

Runs inside a D-Bus session of its own (bench/window_sync.sh) with gnome-keyring unlocked, on
an X display of its own (Xvfb + openbox). Radicale gets the same phone-style cards as
bench/bench_sync.cpp, put into its storage folder before it starts. Each run:

  first sync      a new empty book file, linked with the address book and nothing synced
                  (bench/window_link.cpp; the password in the keyring), is opened in
                  build/bench/app/teloria; F5 is pressed with xdotool;
  no-change sync  F5 again in the same window;
  after restart   the program closed and opened on the same book again, F5.

A sync's time runs from the moment just before xdotool sends F5 (this script's
time.monotonic()) to the moment the window has painted the status line that reports the sync:
the program writes that moment, on the same clock, to the file TELORIA_BENCH_LOG names (it
writes nothing without that variable), with its other steps, printed per run.
vdirsyncer's first and no-change syncs of the same address book are timed in each run too.

  bench/window_sync.sh [--runs N] [--cards N] [--display :23] [--no-vdirsyncer]
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(TOP, "build", "bench")
USER, PASSWORD = "anna", "bench-password"


def phone_card(i):
    n = str(i)
    return ("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//phone//EN\r\nUID:card-" + n +
            "\r\nFN:Абонент " + n + "\r\nN:" + n + ";Абонент;;;\r\nTEL;TYPE=CELL:+7 900 " + n +
            "\r\nTEL;TYPE=HOME:8495" + n + "\r\nEMAIL;TYPE=INTERNET:user" + n +
            "@example.org\r\nNOTE:записано с телефона\r\nREV:2024-01-01T00:00:00Z\r\nEND:VCARD\r\n"
            ).encode("utf-8")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit("Radicale did not start")


def start_radicale(work, cards):
    folder = os.path.join(work, "radicale", "collections", "collection-root", USER, "teloria")
    os.makedirs(folder)
    with open(os.path.join(folder, ".Radicale.props"), "w") as f:
        f.write('{"D:displayname": "Teloria", "tag": "VADDRESSBOOK"}')
    for i in range(cards):
        with open(os.path.join(folder, "card-%d.vcf" % i), "wb") as f:
            f.write(phone_card(i))
    users = os.path.join(work, "radicale", "users")
    with open(users, "w") as f:
        f.write("%s:%s\n" % (USER, PASSWORD))
    port = free_port()
    config = os.path.join(work, "radicale", "config")
    with open(config, "w") as f:
        f.write("[server]\nhosts = 127.0.0.1:%d\nmax_connections = 20\ntimeout = 30\n"
                "[auth]\ntype = htpasswd\nhtpasswd_filename = %s\nhtpasswd_encryption = plain\n"
                "delay = 0\n[rights]\ntype = owner_only\n[storage]\nfilesystem_folder = %s\n"
                "[web]\ntype = none\n[logging]\nlevel = warning\n"
                % (port, users, os.path.join(work, "radicale", "collections")))
    server = subprocess.Popen(["radicale", "--config", config])
    wait_port(port)
    return server, "http://127.0.0.1:%d/%s/teloria/" % (port, USER)


def keyring_password(book_url):
    """The password into gnome-keyring, under the key the program reads it by."""
    host_port = book_url.split("/")[2]
    key = "%s@http://%s" % (USER, host_port)
    subprocess.run(["secret-tool", "store", "--label=Teloria", "user", key, "server", "Teloria",
                    "type", "plaintext"], input=PASSWORD.encode(), check=True)


class Window:
    def __init__(self, display, book, log, env):
        self.display, self.log = display, log
        self.process = subprocess.Popen([os.path.join(BUILD, "app", "teloria"), book], env=env)
        self.window = subprocess.run(
            ["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.process.pid)],
            env=env, capture_output=True, text=True, timeout=30).stdout.split()[0]
        self.env = env
        time.sleep(0.5)  # the window mapped and painted

    def lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.split(" ", 1) for line in f.read().splitlines()]

    def sync(self, timeout=600):
        """F5, then the seconds until the status line reporting the sync was painted."""
        before = len(self.lines())
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], env=self.env)
        start = time.monotonic()
        subprocess.run(["xdotool", "key", "--window", self.window, "F5"], env=self.env)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            steps = self.lines()[before:]
            painted = [float(t) for t, what in steps if what == "status painted"]
            if painted:
                return (painted[0] / 1000 - start,
                        [(float(t) / 1000 - start, what) for t, what in steps])
            time.sleep(0.02)
        sys.exit("the sync through the window did not end")

    def close(self):
        self.process.terminate()
        self.process.wait(30)


def vdirsyncer(work, book_url, first):
    folder = os.path.join(work, "vdirsyncer")
    config = os.path.join(folder, "config")
    if first:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "local"))
        os.makedirs(os.path.join(folder, "status"))
        with open(config, "w") as f:
            f.write('[general]\nstatus_path = "%s/status/"\n[pair book]\na = "local"\n'
                    'b = "remote"\ncollections = null\n[storage local]\ntype = "filesystem"\n'
                    'path = "%s/local/"\nfileext = ".vcf"\n[storage remote]\ntype = "carddav"\n'
                    'url = "%s"\nusername = "%s"\npassword = "%s"\n'
                    % (folder, folder, book_url, USER, PASSWORD))
        subprocess.run(["vdirsyncer", "-c", config, "discover", "book"],
                       capture_output=True, timeout=120)
    start = time.monotonic()
    subprocess.run(["vdirsyncer", "-c", config, "sync"], capture_output=True, timeout=600)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cards", type=int, default=10000)
    parser.add_argument("--display", default=":23")
    parser.add_argument("--no-vdirsyncer", action="store_true")
    parser.add_argument("--cold", action="store_true",
                        help="no first sync before the runs: the first run meets Radicale cold")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="teloria-window-sync-")
    helpers = []
    try:
        env = dict(os.environ, DISPLAY=args.display, XDG_STATE_HOME=os.path.join(work, "state"),
                   TELORIA_BENCH_LOG=os.path.join(work, "steps.log"))
        env.pop("QT_QPA_PLATFORM", None)
        if subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode != 0:
            helpers.append(subprocess.Popen(["Xvfb", args.display, "-screen", "0", "1280x1024x24"],
                                            stderr=subprocess.DEVNULL))
            for _ in range(100):
                if subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0:
                    break
                time.sleep(0.1)
        helpers.append(subprocess.Popen(["openbox"], env=env, stderr=subprocess.DEVNULL))
        server, book_url = start_radicale(work, args.cards)
        helpers.append(server)
        keyring_password(book_url)

        def linked_book(name):
            book = os.path.join(work, name)
            open(book, "wb").close()
            subprocess.run([os.path.join(BUILD, "bench", "teloria_window_link"), book, book_url,
                            USER], env=env, check=True)
            return book

        # Radicale reads its folder into its cache on the first requests: a first sync that
        # is not counted.
        if not args.cold:
            warm = Window(args.display, linked_book("warm.tlx"), env["TELORIA_BENCH_LOG"], env)
            took, steps = warm.sync()
            warm.close()
            print("warm-up, first sync %.2f s: %s" % (took, ", ".join(
                "%s %.3f" % (what, t) for t, what in steps)), flush=True)

        results = []
        for run in range(args.runs):
            window = Window(args.display, linked_book("book%d.tlx" % run),
                            env["TELORIA_BENCH_LOG"], env)
            first, first_steps = window.sync()
            same, same_steps = window.sync()
            window.close()
            window = Window(args.display, os.path.join(work, "book%d.tlx" % run),
                            env["TELORIA_BENCH_LOG"], env)
            restarted, restarted_steps = window.sync()
            window.close()
            vs_first = vs_same = -1.0
            if not args.no_vdirsyncer:
                vs_first = vdirsyncer(work, book_url, True)
                vs_same = vdirsyncer(work, book_url, False)
            results.append((first, same, restarted, vs_first, vs_same))
            for name, steps in (("first", first_steps), ("no change", same_steps),
                                ("no change, restarted", restarted_steps)):
                print("run %d, %s sync: %s" % (run + 1, name,
                      ", ".join("%s %.3f" % (what, t) for t, what in steps)))
            line = "run %d: window first sync %.2f s, no-change %.2f s, after restart %.2f s" % (
                run + 1, first, same, restarted)
            if vs_first > 0:
                line += "; vdirsyncer first %.2f s, no-change %.2f s; ratios %.3f, %.3f, %.3f" % (
                    vs_first, vs_same, first / vs_first, same / vs_same, restarted / vs_same)
            print(line, flush=True)
        med = lambda i: sorted(r[i] for r in results)[len(results) // 2]
        print("median of %d runs at %d cards: window first sync %.2f s, no-change %.2f s, "
              "after restart %.2f s" % (args.runs, args.cards, med(0), med(1), med(2)))
        if not args.no_vdirsyncer:
            print("ratios, pair by pair, median: first %.3f, no-change %.3f, after restart %.3f" % (
                sorted(r[0] / r[3] for r in results)[len(results) // 2],
                sorted(r[1] / r[4] for r in results)[len(results) // 2],
                sorted(r[2] / r[4] for r in results)[len(results) // 2]))
    finally:
        for p in reversed(helpers):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
