#!/usr/bin/python3
"""Reads the korbo window the way a screen reader does: over the
accessibility bus (AT-SPI), never through the program's own code.

Usage:
  atspi_read.py settled PID SECONDS
      Waits until the status line of the program with process id PID counts
      every router as online or offline (none checking or unknown), then
      prints "title=<window name>" and "status=<status line>".
  atspi_read.py details PID SECONDS ROUTER FIELD...
      Clicks the table row of ROUTER, presses Enter, waits until the details
      panel shows it, then prints the accessible name of each FIELD's value
      label ("<Field>: <value>"), one a line.

Exits 1 with a line on stderr saying what was last seen when the deadline
passes first. Every read goes to the program: nothing is served from a cache.
"""

import re
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

STATUS_LINE = re.compile(r"^\d+ routers?: ")
SETTLED = re.compile(r"^\d+ routers?: (\d+ online|\d+ offline)(, \d+ offline)?$")


def fresh(obj):
    # A cached name would let a stale view pass for the current one.
    obj.clear_cache()
    obj.set_cache_mask(Atspi.Cache.NONE)
    return obj


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return fresh(app)
        except GLib.GError:
            continue  # an application that went away meanwhile
    return None


def walk(obj, skip_roles=()):
    """Every descendant of obj, depth first."""
    for i in range(obj.get_child_count()):
        child = obj.get_child_at_index(i)
        if child is None:
            continue
        yield child
        if child.get_role() not in skip_roles:
            yield from walk(child, skip_roles)


def labels(app):
    # The table's cells are many and hold no label; skipping them keeps each
    # poll short.
    return [
        c.get_name()
        for c in walk(app, skip_roles=(Atspi.Role.TABLE,))
        if c.get_role() == Atspi.Role.LABEL
    ]


def window(app):
    for i in range(app.get_child_count()):
        w = app.get_child_at_index(i)
        if w is not None and w.get_name().startswith("Korbo"):
            return w
    return None


def poll(seconds, step):
    """Calls step until it returns a result or the deadline passes."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            result = step()
        except GLib.GError as e:
            result, step.seen = None, f"AT-SPI error: {e}"
        if result is not None:
            return result
        if time.monotonic() > deadline:
            return None
        time.sleep(0.05)


def settled(pid, seconds):
    def step():
        app = application(pid)
        if app is None:
            step.seen = f"no application with process id {pid} on the bus"
            return None
        w = window(app)
        lines = [n for n in labels(app) if STATUS_LINE.match(n)]
        title = w.get_name() if w is not None else None
        step.seen = f"title={title!r} status lines={lines!r}"
        if w is None or len(lines) != 1 or not SETTLED.match(lines[0]):
            return None
        return title, lines[0]

    step.seen = "nothing"
    got = poll(seconds, step)
    if got is None:
        print(f"atspi_read: not settled after {seconds} s; last seen {step.seen}", file=sys.stderr)
        return 1
    print(f"title={got[0]}")
    print(f"status={got[1]}")
    return 0


def details(pid, seconds, router, fields):
    def find_cell():
        app = application(pid)
        if app is None:
            find_cell.seen = f"no application with process id {pid} on the bus"
            return None
        for c in walk(app):
            if c.get_role() == Atspi.Role.TABLE_CELL and c.get_name().startswith(router + ","):
                return c
        find_cell.seen = f"no table cell named {router!r}, ..."
        return None

    find_cell.seen = "nothing"
    cell = poll(seconds, find_cell)
    if cell is None:
        print(f"atspi_read: {find_cell.seen}", file=sys.stderr)
        return 1
    box = cell.get_extents(Atspi.CoordType.SCREEN)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    # A user's click selects the row and focuses the table; Enter opens it.
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)

    prefixes = tuple(f"{f}: " for f in fields)

    def step():
        app = application(pid)
        if app is None:
            step.seen = "the application left the bus"
            return None
        named = [n for n in labels(app) if n.startswith(prefixes)]
        step.seen = f"labels {named!r}"
        got = {}
        for f in fields:
            hits = [n for n in named if n.startswith(f + ": ")]
            if len(hits) != 1:
                return None
            got[f] = hits[0]
        return [got[f] for f in fields]

    step.seen = "nothing"
    got = poll(seconds, step)
    if got is None:
        print(f"atspi_read: details of {router} not shown after {seconds} s (clicked at {x},{y});"
              f" last seen {step.seen}", file=sys.stderr)
        return 1
    for line in got:
        print(line)
    return 0


def main(argv):
    if len(argv) >= 4 and argv[1] == "settled":
        return settled(int(argv[2]), float(argv[3]))
    if len(argv) >= 6 and argv[1] == "details":
        return details(int(argv[2]), float(argv[3]), argv[4], argv[5:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
