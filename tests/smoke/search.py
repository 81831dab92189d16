#!/usr/bin/python3
"""Find as you type in a real window: a few hundred contacts, a click into the list, "ake" typed
through the keyboard. The search box must show over the list's bottom strip with the typed text, the
list must show only the matching contacts (accents aside: "Åkesson" is found), and Escape must bring
the whole list back; the list's context menu then exports every contact through the real save
dialog. What the window shows is read through the accessibility bus; the screenshot of
the search in progress is kept as OUTPUT-DIR/search.png.

Usage: search.py PROGRAM SETUP OUTPUT-DIR
"""

import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from walk import FRAME_TITLE, Desktop, Screen, WalkFailure, click, focus, key, run, wait_for, x_window  # noqa: E402


def fill(database):
    """Contacts that "ake" finds among fillers it does not; returns every key in ProfileID order."""
    with sqlite3.connect(database) as db:
        for n in range(300):
            db.execute("INSERT INTO Contacts (FName, LName) VALUES (?, ?)", ("Filler", f"Person{n:03d}"))
        db.execute("INSERT INTO Contacts (FName, LName) VALUES ('Lena', 'Åkesson')")
        db.execute("INSERT INTO Contacts (FName, LName) VALUES ('Mark', 'Blake')")
        db.execute("INSERT INTO Contacts (FName, LName) VALUES ('Anna', 'Berg')")
        return {last: f"{pid} - {first} {last}"
                for pid, first, last in db.execute("SELECT ProfileID, FName, LName FROM Contacts")}


def search(program, setup, out, work):
    app = os.path.join(work, "app")
    os.mkdir(app)
    shutil.copy(program, app)
    run(setup, app)
    keys = fill(os.path.join(app, "Vezedaz.mdb"))
    log = open(os.path.join(work, "program.log"), "a")
    process = subprocess.Popen([os.path.join(app, "amoravia")], cwd="/", stdout=log, stderr=log)
    try:
        screen = Screen(process.pid)
        screen.frame()
        frame_id = x_window(f"^{FRAME_TITLE}")
        wait_for("the whole list", lambda: len(screen.list_entries() or []) == len(keys))
        if any(i.role == "text" and i.name == "Search" and i.showing for i in screen.nodes()):
            raise WalkFailure("a search box shows before anything was typed")

        focus(frame_id)
        first = screen.list_entries()[0]
        click(screen.get("list item", first))
        wait_for("the first entry selected", lambda: "selected" in screen.get("list item", first).states)
        run("xdotool", "type", "--delay", "60", "ake")

        box = screen.wait("the search box", "text", "Search", text="ake")
        found = [keys["Blake"], keys["Åkesson"]]   # in the list's order: by last name
        wait_for(lambda: f"the list to show {found}; it shows {screen.list_entries()}",
                 lambda: sorted(screen.list_entries()) == sorted(found))
        strip = screen.get("list", "Profiles")
        bx, by, bw, bh = box.box
        lx, ly, lw, lh = strip.box
        if not (lx <= bx and bx + bw <= lx + lw and ly + lh <= by <= ly + lh + 4):
            raise WalkFailure(f"the search box {box.box} is not on the strip below the list {strip.box}")
        if not any("selected" in screen.get("list item", k).states for k in found):
            raise WalkFailure("no match is chosen while searching")
        run("import", "-window", "root", os.path.join(out, "search.png"))

        key("Escape")
        wait_for(lambda: f"the whole list back; it shows {len(screen.list_entries())} entries",
                 lambda: len(screen.list_entries()) == len(keys))
        wait_for("the search box to go",
                 lambda: not any(i.role == "text" and i.name == "Search" and i.showing for i in screen.nodes()))

        # The list's context menu exports every contact through the real save dialog.
        chosen = wait_for("the match chosen in the search still chosen in the whole list",
                          lambda: next((k for k in found if "selected" in screen.get("list item", k).states), None))
        x, y = screen.get("list item", chosen).centre()
        run("xdotool", "mousemove", str(x), str(y), "click", "3")
        # The bus does not tell when the popup is mapped; the save dialog below shows it was.
        time.sleep(1)
        key("Down", "Down", "Return")   # its second command: "Export all as vCard…"
        focus(x_window("^Export as vCard$"))
        target = os.path.join(work, "all contacts.vcf")
        run("xdotool", "type", "--delay", "10", target)
        key("Return")

        def exported():
            if not os.path.exists(target):
                return False
            with open(target, encoding="utf-8") as cards:
                return cards.read().count("BEGIN:VCARD") == len(keys)
        wait_for(f"{len(keys)} vCards in {target}", exported)

        focus(frame_id)
        key("ctrl+x")
        if process.wait(15) != 0:
            raise WalkFailure("Ctrl+X did not end the program cleanly")
    except Exception:
        run("import", "-window", "root", os.path.join(out, "search-failure.png"))
        raise
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        log.close()


def main():
    program, setup, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    for old in ("search.png", "search-failure.png"):
        if os.path.exists(os.path.join(out, old)):
            os.remove(os.path.join(out, old))
    work = tempfile.mkdtemp()
    desktop = Desktop()
    try:
        desktop.begin(work)
        search(program, setup, out, work)
    except Exception as failure:  # noqa: BLE001 - every failure ends the run with what was seen
        print(f"FAIL: {failure}", file=sys.stderr)
        if not isinstance(failure, WalkFailure):
            traceback.print_exc()
        log = os.path.join(work, "program.log")
        if os.path.exists(log):
            print("program output:\n" + open(log).read(), file=sys.stderr)
        return 1
    finally:
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"searched in a real window; screenshot in {out}/search.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
