#!/usr/bin/python3
"""Two desks on one contact server, each a program in a real window with a program directory of its
own whose Amoravia.ini names the server.

A profile imported on desk A (named on its command line) appears in desk B's list without anything
done on B. Then B opens that contact, A opens it too, edits it and saves; B edits and saves later:
B is told that the contact was changed elsewhere, the server keeps A's values, and B's detail window
stays open with B's edits.

What the windows show is read through the accessibility bus; what is stored is read with psql.

Usage: two_desks.py PROGRAM SETUP MAKE-PROFILE OUTPUT-DIR (AMORAVIA_TEST_PG names the test cluster)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "smoke"))
from walk import (FRAME_TITLE, Desktop, Screen, Shots, WalkFailure, click, empty_screenshot_folder,  # noqa: E402
                  key, replace_text, report_failure, run, wait_for)

FIELDS = ["FName", "LName", "Phone1", "Phone2", "Address1", "City", "Notes", "EMail", "URL", "pic", "bday",
          "col", "country", "IDislike", "Education", "HColor", "Height", "Hobbies", "Job", "ILike", "Meal",
          "Music", "Quote", "Weight"]


class WideDesktop(Desktop):
    """A screen wide enough for both desks' windows side by side."""

    def start(self, args, **kwargs):
        if args[0] == "Xvfb":
            args = ["1920x1080x24" if a == "1280x900x24" else a for a in args]
        return super().start(args, **kwargs)


class Server:
    """A database of its own on the test cluster, with the contact tables the setup tool makes and
    the grant it gives the desks' role, as which the desks connect."""

    def __init__(self, setup):
        self.cluster = os.environ["AMORAVIA_TEST_PG"]
        self.name = "desks_" + uuid.uuid4().hex
        self.psql(self.cluster, f"CREATE DATABASE {self.name}")
        self.connection = f"{self.cluster} dbname={self.name}"
        self.desk_connection = f"{self.connection} user=amoravia_desk"
        run(setup, "--server", self.connection, "--grant", "amoravia_desk")

    @staticmethod
    def psql(connection, sql):
        return run("psql", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1", "-d", connection, "-c", sql)

    def contact(self, first):
        """The stored contact whose first name is given, by field name; None unless exactly one."""
        columns = ", ".join(["profileid"] + [f'"{f.lower()}"' for f in FIELDS])
        rows = self.psql(self.connection, f"SELECT {columns} FROM contacts WHERE fname = '{first}'").splitlines()
        if len(rows) != 1:
            return None
        return dict(zip(["ProfileID"] + FIELDS, rows[0].split("\t")))

    def key(self, first):
        row = self.contact(first)
        return f"{row['ProfileID']} - {row['FName']} {row['LName']}"

    def drop(self):
        self.psql(self.cluster, f"DROP DATABASE IF EXISTS {self.name} WITH (FORCE)")


class Desk:
    """One program directory pointed at the server, and the program running there."""

    def __init__(self, name, program, setup, server, work):
        self.name = name
        self.dir = os.path.join(work, name)
        os.mkdir(self.dir)
        shutil.copy(program, self.dir)
        run(setup, self.dir)
        with open(os.path.join(self.dir, "Amoravia.ini"), "a") as ini:
            ini.write(f'\n[Database]\nServer="{server.desk_connection}"\n')
        self.log = os.path.join(work, f"{name}.log")
        self.process = None

    def start(self, *files):
        with open(self.log, "a") as log:
            self.process = subprocess.Popen([os.path.join(self.dir, "amoravia"), *files], cwd="/",
                                            stdout=log, stderr=log)
        self.screen = Screen(self.process.pid)
        self.screen.frame()
        # xdotool takes a window that meets any one condition unless told --all: the other desk's
        # frame has the same title.
        self.window = wait_for(f"desk {self.name}'s main window", lambda: subprocess.run(
            ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name",
             f"^{FRAME_TITLE}"], capture_output=True, text=True).stdout.split()[:1])[0]

    def move_to(self, x):
        run("xdotool", "windowmove", "--sync", self.window, str(x), "0")
        frame = self.screen.frame()
        wait_for(f"desk {self.name}'s window at {x}", lambda: self.screen.frame().box[0] >= x)
        return frame

    def front(self):
        """Both frames lie at the same place: the desk acted on is raised and given the keyboard."""
        run("xdotool", "windowraise", self.window)
        run("xdotool", "mousemove", "--window", self.window, "5", "5", "windowfocus", "--sync", self.window)
        wait_for(f"the focus on desk {self.name}", lambda: run("xdotool", "getwindowfocus").strip() == self.window)

    def open_contact(self, contact_key):
        self.front()
        entry = self.screen.get("list item", contact_key)
        click(entry, repeat=2)
        return self.screen.wait(f"desk {self.name}'s window of {contact_key!r}", "frame", "Profiles - " + contact_key)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def walk(program, setup, make_profile, out, work, server):
    shots = Shots(out)
    a = Desk("A", program, setup, server, work)
    b = Desk("B", program, setup, server, work)
    profile = os.path.join(work, "carl.xxp")
    picture = os.path.join(work, "carl.bmp")
    run("convert", "-size", "64x48", "gradient:red-blue", f"BMP3:{picture}")
    run(make_profile, profile, os.path.join(a.dir, "Amoravia.ini"), "carl.bmp", picture,
        "Carl", "Falk", "555-5", "555-6", "Hill 3", "Tromso", "quiet", "carl@example.org", "", "-",
        "3.3.1970", "green", "Denmark", "wind", "PhD", "grey", "175", "sailing", "captain", "snow",
        "soup", "folk", "ahoy", "75")

    try:
        b.start()
        b.move_to(960)
        b.screen.wait_list("desk B at its start, with an empty server", [])

        # Desk A imports at its start; desk B, left alone, lists the new contact.
        a.start(profile)
        wait_for("Carl stored on the server", lambda: server.contact("Carl"))
        carl = server.key("Carl")
        a.screen.wait_list("desk A after its import", [carl])
        b.screen.wait_list("desk B after desk A's import, with nothing done on B", [carl])
        shots.take("b-lists-a-import")
        stored = server.contact("Carl")
        if stored["pic"] != "~carl.bmp":
            raise WalkFailure(f"the server's picture reference is {stored['pic']!r}, not '~carl.bmp'")

        # B opens the contact first; A then opens, edits and saves it.
        window_b = b.open_contact(carl)
        window_a = a.open_contact(carl)
        replace_text(a.screen, window_a, "City:", "Stavanger")
        click(a.screen.get("push button", "Update database", within=window_a))
        a.screen.wait_gone("desk A's window to close after its update", "frame", window_a.name)
        wait_for("A's edit stored", lambda: server.contact("Carl")["City"] == "Stavanger")
        after_a = server.contact("Carl")

        # B saves its own edit of the version it opened: refused, and said so.
        b.front()
        replace_text(b.screen, window_b, "Address:", "Quay 9")
        click(b.screen.get("push button", "Update database", within=window_b))
        def answer():
            shown = b.screen.find("alert")
            if shown is not None and shown.showing:
                return shown
            window = b.screen.find("frame", window_b.name)
            if window is None or not window.showing:
                raise WalkFailure(f"desk B's save closed its window without a message; the server holds "
                                  f"{server.contact('Carl')} (after A's save: {after_a})")
            return None
        alert = wait_for("desk B's message", answer)
        text = next((i.name for i in b.screen.nodes(alert) if i.role == "label" and i.name), "")
        shots.take("b-changed-elsewhere")
        if "changed elsewhere" not in text:
            raise WalkFailure(f"desk B's message says {text!r}, not that the contact was changed elsewhere")
        click(b.screen.get("push button", "OK", within=alert))
        b.screen.wait_gone("desk B's message to close", "alert", alert.name)

        if server.contact("Carl") != after_a:
            raise WalkFailure(f"desk B's save changed the server: {server.contact('Carl')} instead of {after_a}")
        kept = b.screen.find("frame", window_b.name)
        if kept is None or not kept.showing:
            raise WalkFailure("desk B's detail window closed: its edits are lost")
        if b.screen.box(kept, "Address:").text != "Quay 9":
            raise WalkFailure(f"desk B's window lost its edit: {b.screen.box(kept, 'Address:').text!r}")
        shots.take("b-window-kept")
    except Exception:
        shots.take("failure")
        for desk in (a, b):
            if os.path.exists(desk.log):
                print(f"desk {desk.name} output:\n" + open(desk.log).read(), file=sys.stderr)
        raise
    finally:
        a.stop()
        b.stop()


def main():
    program, setup, make_profile, out = sys.argv[1:5]
    empty_screenshot_folder(out)
    work = tempfile.mkdtemp()
    desktop = WideDesktop()
    server = None
    try:
        server = Server(setup)
        desktop.begin(work)
        walk(program, setup, make_profile, out, work, server)
    except Exception as failure:  # noqa: BLE001 - every failure ends the walk with what was seen
        report_failure(failure)
        return 1
    finally:
        desktop.stop()
        if server is not None:
            server.drop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"desk B listed desk A's import by itself and was refused a save over A's edit; screenshots in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
