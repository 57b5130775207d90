#!/usr/bin/env python3
"""Tarsel as a screen reader meets it: the accessibility tree read over AT-SPI.

Starts Tarsel (argv[1]) on the simulated webcam, waits for the live view, and checks that no control
a user can reach (buttons, labels, status lines, lists, trees and their items, dialog controls) is
without a name. Then works the live view through AT-SPI alone: the record button is found by its
name and pressed, the record dialog is answered by name, and the status line must announce the start
and the end of the recording and the snapshot (name-change events on the status line). Last the close
button, found by name, ends the program.
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

CHECKED = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TREE,
    pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE, pyatspi.ROLE_STATUS_BAR,
    pyatspi.ROLE_LABEL, pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_DIALOG,
}

events = []


def on_name_changed(event):
    # The program's bridge sends the object, not the new name, with the event: the name is asked at
    # once (an announcement holds the status line long enough for that).
    try:
        events.append((event.source.getRoleName(), event.source.name))
    except Exception:  # the object may be gone already
        pass


def pump(seconds, until=None):
    end = time.time() + seconds
    ctx = GLib.MainContext.default()
    while time.time() < end:
        while ctx.iteration(False):
            pass
        if until and until():
            return True
        time.sleep(0.05)
    return bool(until and until())


def walk(acc):
    if acc is None:
        return
    yield acc
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child)


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def describe(acc):
    path = []
    a = acc
    while a is not None and len(path) < 6:
        path.append("%s '%s'" % (a.getRoleName(), a.name))
        a = a.parent
    return " < ".join(path)


def find_app(name, timeout):
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        pump(0.5)
    return None


def find(app, role, name, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        for acc in walk(app):
            try:
                if acc.getRole() == role and acc.name == name and showing(acc):
                    return acc
            except Exception:
                continue  # an object that went away while the tree was walked (the view switched)
        pump(0.3)
    return None


def press(acc):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() == "press":
            action.doAction(i)
            return
    raise AssertionError("no press action on " + describe(acc))


def unnamed(app):
    out = []
    for acc in walk(app):
        try:
            if acc.getRole() in CHECKED and showing(acc) and not acc.name.strip():
                out.append(describe(acc))
        except Exception:
            continue
    return out


failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def main():
    program = sys.argv[1]
    proc = subprocess.Popen([program], env=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                                                  QT_QPA_PLATFORM="xcb"))
    try:
        pyatspi.Registry.registerEventListener(on_name_changed, "object:property-change:accessible-name")
        app = find_app("Tarsel", 60)
        if not check(app is not None, "Tarsel is on the accessibility bus"):
            return
        record = None
        end = time.time() + 120
        while record is None and time.time() < end:
            record = find(app, pyatspi.ROLE_PUSH_BUTTON, "Record a video clip", 2)
            # A camera that comes up slowly may meet the start-up box ("Fail to connect device"):
            # answered, the frame's timer still finds the webcam.
            for acc in walk(app):
                try:
                    if acc.getRole() != pyatspi.ROLE_ALERT or not showing(acc):
                        continue
                    ok = find(acc, pyatspi.ROLE_PUSH_BUTTON, "OK", 1)
                    if ok is not None:
                        print("  (answered the box: %s)" % ", ".join(a.name for a in walk(acc) if a.getRole() == pyatspi.ROLE_LABEL and a.name))
                        press(ok)
                except Exception:
                    continue  # the box went while it was looked at
        if not check(record is not None, "the record button is found by its name"):
            for acc in walk(app):  # what there is instead
                print("  %s%s" % ("" if showing(acc) else "(hidden) ", describe(acc)))
            return
        pump(2)  # the view settles (the preview starts, the idle update enables the buttons)
        missing = unnamed(app)
        check(not missing, "no unnamed control in the live view" + "".join("\n  " + m for m in missing))
        status = [a for a in walk(app) if a.getRole() == pyatspi.ROLE_STATUS_BAR and showing(a)]
        check(len(status) >= 1, "the status line is a status bar")

        press(record)
        dialog = find(app, pyatspi.ROLE_DIALOG, "Video Record", 20)
        if check(dialog is not None, "pressing it opens the record dialog"):
            missing = unnamed(dialog)
            check(not missing, "no unnamed control in the record dialog" + "".join("\n  " + m for m in missing))
            start = find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Start to Record", 10)
            if check(start is not None, "the dialog's start button is found by its name"):
                del events[:]
                press(start)
                ok = find(app, pyatspi.ROLE_PUSH_BUTTON, "OK", 20)
                if check(ok is not None, "the start prompt's OK is found by its name"):
                    press(ok)
                started = pump(20, lambda: ("status bar", "Recording started") in events)
                check(started, "the start of the recording is announced on the status line: %s" % events[-5:])
                stop = find(app, pyatspi.ROLE_PUSH_BUTTON, "Stop recording", 10)
                if check(stop is not None, "the stop button is found by its name"):
                    pump(2)
                    press(stop)
                    stopped = pump(20, lambda: any(r == "status bar" and n.startswith("Recording stopped") for r, n in events))
                    check(stopped, "the end of the recording is announced: %s" % events[-5:])
                    figures = pump(30, lambda: any(r == "status bar" and n.startswith("Recording stopped: Captured ")
                                                   for r, n in events))
                    check(figures, "the final figures are announced once known: %s" % events[-5:])
                    check(not any("Stopping capture" in n for _, n in events),
                          "no announcement reads the stopping text: %s" % events[-5:])

        snapshot = find(app, pyatspi.ROLE_PUSH_BUTTON, "Take a snapshot into the album", 10)
        if check(snapshot is not None, "the snapshot button is found by its name"):
            pump(1)
            del events[:]
            press(snapshot)
            said = pump(20, lambda: any(role == "status bar" for role, _ in events))
            check(said, "the snapshot is announced on the status line: %s" % events[-3:])

        close = find(app, pyatspi.ROLE_PUSH_BUTTON, "Close Tarsel", 10)
        if check(close is not None, "the close button is found by its name"):
            press(close)
            try:
                proc.wait(timeout=30)
                check(proc.returncode == 0, "Tarsel ended after its close button was pressed (status %d)" % proc.returncode)
            except subprocess.TimeoutExpired:
                check(False, "Tarsel did not end after its close button was pressed")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    main()
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("accessibility end to end: ok")
