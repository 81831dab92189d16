#!/usr/bin/python3
"""Two copies of the program on one program directory, each in a real window, share Vezedaz.mdb.

Program B renames one contact and changes another's City through its detail windows. Program A,
left entirely alone (no click, no key, not even made active), lists the renamed contact under its
new entry within a few seconds and keeps it chosen. A then opens the other contact and sees B's
City; it changes the Job and saves: the file holds both edits. Last, A and B open a third contact
together, B saves first, and A's later save is refused as changed elsewhere, leaving the file as B
stored it and A's window open with A's edit.

What the windows show is read through the accessibility bus; what is stored is read with sqlite3
while the programs run. Screenshots go to OUTPUT-DIR.

Usage: two_programs.py PROGRAM SETUP OUTPUT-DIR
"""

import os
import shutil
import sqlite3
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))
from two_desks import Desk, WideDesktop  # noqa: E402
from walk import (Shots, WalkFailure, click, empty_screenshot_folder,  # noqa: E402
                  replace_text, report_failure, run, wait_for)

# What each contact holds before either program starts; the ids follow this order.
CONTACTS = [
    dict(FName="Anna", LName="Berg", Phone1="555-1", Address1="Main St 1", City="Oslo", Notes="likes cats",
         EMail="anna@example.org", pic=" ", Job="pilot", Quote="carpe diem"),
    dict(FName="Bert", LName="Dahl", Phone1="555-3", Address1="Quay 2", City="Bergen", Notes="likes dogs",
         EMail="bert@example.org", pic=" ", Job="baker", Quote="why not"),
    dict(FName="Carl", LName="Falk", Phone1="555-5", Address1="Hill 3", City="Tromso", Notes="quiet",
         EMail="carl@example.org", pic=" ", Job="captain", Quote="ahoy"),
]

# Another program's change must show without any action here; the aim is well under a second.
FOLLOW_TIMEOUT = 5.0


class Copy(Desk):
    """One running copy of the program; every copy starts from the same program directory."""

    def __init__(self, name, app_dir, work):   # not Desk's: no directory of its own to make
        self.name = name
        self.dir = app_dir
        self.log = os.path.join(work, f"{name}.log")
        self.process = None

    def save(self, window):
        click(self.screen.get("push button", "Update database", within=window))

    def show_page(self, window, page):
        click(self.screen.get("page tab", page, within=window))
        wait_for(f"the page {page!r} on {self.name}",
                 lambda: "focused" in self.screen.get("page tab", page, within=window).states)

    def selected(self):
        contacts = self.screen.find("list", "Profiles")
        return [i.name for i in self.screen.nodes(contacts) if i.role == "list item" and "selected" in i.states]


class File:
    """Vezedaz.mdb as the programs leave it, read beside them."""

    def __init__(self, path):
        self.path = path

    def fill(self):
        with sqlite3.connect(self.path) as db:
            for contact in CONTACTS:
                names = list(contact)
                db.execute(f"INSERT INTO Contacts ({', '.join(names)}) VALUES ({', '.join('?' * len(names))})",
                           [contact[n] for n in names])
        db.close()

    def contact(self, first):
        """The stored row whose first name is given, by column name; None unless exactly one."""
        with sqlite3.connect(f"file:{self.path}?mode=ro", uri=True, timeout=5) as db:
            cursor = db.execute("SELECT * FROM Contacts WHERE FName = ?", (first,))
            names = [c[0] for c in cursor.description]
            rows = cursor.fetchall()
        db.close()
        return dict(zip(names, rows[0])) if len(rows) == 1 else None

    def key(self, first):
        row = self.contact(first)
        return f"{row['ProfileID']} - {row['FName']} {row['LName']}"

    def expect(self, first, expected, what):
        wait_for(lambda: f"{what}: {first} is stored as {self.contact(first)}, not {expected}",
                 lambda: self.contact(first) == expected)


def follow(program, setup, out, work):
    shots = Shots(out)
    app_dir = os.path.join(work, "app")
    os.mkdir(app_dir)
    shutil.copy(program, app_dir)
    run(setup, app_dir)
    stored = File(os.path.join(app_dir, "Vezedaz.mdb"))
    stored.fill()
    initial = {c["FName"]: stored.contact(c["FName"]) for c in CONTACTS}
    anna, bert, carl = (stored.key(first) for first in ("Anna", "Bert", "Carl"))
    a, b = Copy("A", app_dir, work), Copy("B", app_dir, work)

    try:
        a.start()
        b.start()
        b.move_to(960)
        for copy in (a, b):
            copy.screen.wait_list(f"program {copy.name} at its start", [anna, bert, carl])

        # A chooses Anna; from then on nothing is done in A until it has shown B's changes.
        a.front()
        click(a.screen.get("list item", anna))
        wait_for("Anna chosen in A", lambda: a.selected() == [anna])

        # B renames Anna and moves Bert to another city, each through its detail window.
        window = b.open_contact(anna)
        replace_text(b.screen, window, "Last Name:", "Zeller")
        shots.take("b-renames-anna")
        b.save(window)
        b.screen.wait_gone("B's window of Anna to close after its update", "frame", window.name)
        stored.expect("Anna", dict(initial["Anna"], LName="Zeller"), "after B's rename")
        renamed = stored.key("Anna")

        window = b.open_contact(bert)
        replace_text(b.screen, window, "City:", "Stavanger")
        b.save(window)
        b.screen.wait_gone("B's window of Bert to close after its update", "frame", window.name)
        stored.expect("Bert", dict(initial["Bert"], City="Stavanger"), "after B's change of city")

        # A, untouched, lists Anna's new entry and keeps her chosen.
        wait_for(lambda: f"A to list {renamed} by itself within {FOLLOW_TIMEOUT:.0f} s; "
                         f"it lists {a.screen.list_entries()}",
                 lambda: sorted(a.screen.list_entries() or []) == sorted([renamed, bert, carl]),
                 timeout=FOLLOW_TIMEOUT)
        shots.take("a-follows-b")
        if run("xdotool", "getwindowfocus").strip() != b.window:
            raise WalkFailure("program A was given the focus while it was to be left alone")
        if a.selected() != [renamed]:
            raise WalkFailure(f"A's list chose {a.selected()} after following B's rename, not {[renamed]}")

        # A opens Bert: the City B stored shows; A changes the Job and saves.
        window = a.open_contact(bert)
        shown = a.screen.boxes(window)
        if shown.get("City:") != "Stavanger" or shown.get("Last Name:") != "Dahl":
            raise WalkFailure(f"A's window of Bert shows {shown}, not B's City 'Stavanger'")
        shots.take("a-opens-bert")
        a.show_page(window, "Details")
        replace_text(a.screen, window, "Job:", "brewer")
        a.save(window)
        a.screen.wait_gone("A's window of Bert to close after its update", "frame", window.name)
        stored.expect("Bert", dict(initial["Bert"], City="Stavanger", Job="brewer"), "after A's save over B's edit")
        stored.expect("Anna", dict(initial["Anna"], LName="Zeller"), "after A's save of Bert")

        # Both open Carl; B saves first, so A's save of what it showed is refused.
        window_a = a.open_contact(carl)
        window_b = b.open_contact(carl)
        replace_text(b.screen, window_b, "Phone 1:", "555-9")
        b.save(window_b)
        b.screen.wait_gone("B's window of Carl to close after its update", "frame", window_b.name)
        after_b = dict(initial["Carl"], Phone1="555-9")
        stored.expect("Carl", after_b, "after B's save of Carl")

        a.front()
        replace_text(a.screen, window_a, "Notes:", "loud")
        a.save(window_a)
        alert, text = a.screen.message_after(window_a, lambda: f"A's save of Carl (stored as {stored.contact('Carl')}, "
                                                               f"after B's save: {after_b})")
        shots.take("a-refused")
        if not text.startswith("Error saving profile: 1008"):
            raise WalkFailure(f"A's refused save says {text!r}, not 'Error saving profile: 1008 ...'")
        click(a.screen.get("push button", "OK", within=alert))
        a.screen.wait_gone("A's message to close", "alert", alert.name)
        if stored.contact("Carl") != after_b:
            raise WalkFailure(f"A's refused save changed Carl: {stored.contact('Carl')}, not {after_b}")
        kept = a.screen.find("frame", window_a.name)
        if kept is None or not kept.showing or a.screen.box(kept, "Notes:").text != "loud":
            raise WalkFailure("A's window of Carl closed or lost its edit after the refused save")
    except Exception:
        shots.take("failure")
        for copy in (a, b):
            if os.path.exists(copy.log):
                print(f"program {copy.name} output:\n" + open(copy.log).read(), file=sys.stderr)
        raise
    finally:
        a.stop()
        b.stop()


def main():
    program, setup, out = sys.argv[1:4]
    empty_screenshot_folder(out)
    work = tempfile.mkdtemp()
    desktop = WideDesktop()
    try:
        desktop.begin(work)
        follow(program, setup, out, work)
    except Exception as failure:  # noqa: BLE001 - every failure ends the test with what was seen
        report_failure(failure)
        return 1
    finally:
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"A followed B's rename and City by itself, kept both on its own save and was refused a save over "
          f"B's; screenshots in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
