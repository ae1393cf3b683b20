"""Prints the AT-SPI tree of one application as JSON lines, or selects a page
tab: run with Debian's /usr/bin/python3, whose pyatspi reads the
accessibility bus of DBUS_SESSION_BUS_ADDRESS.

    atspi_dump.py APPLICATION                 # one line per object
    atspi_dump.py APPLICATION select TAB      # brings a tab to the front
"""

import json
import sys

import pyatspi


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        child = desktop.getChildAtIndex(index)
        if child is not None and child.name == name:
            return child
    return None


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def walk(node, depth, path, out, seen):
    if node is None or len(seen) > 5000:
        return
    key = hash(node)
    if key in seen:
        return
    seen.add(key)
    states = node.getState()
    try:
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        box = [extents.x, extents.y, extents.width, extents.height]
    except NotImplementedError:
        box = None
    out.append({
        "depth": depth,
        "ancestors": path,
        "role": node.getRoleName(),
        "name": node.name,
        "description": node.description,
        "text": text_of(node),
        "showing": states.contains(pyatspi.STATE_SHOWING),
        "extents": box,
    })
    for index in range(node.childCount):
        walk(node.getChildAtIndex(index), depth + 1, path + [[node.getRoleName(), node.name]], out, seen)


def main():
    app = application(sys.argv[1])
    if app is None:
        sys.exit(3)
    if len(sys.argv) > 3 and sys.argv[2] == "select":
        # The tab's own action, as a screen reader's user switches tabs.
        stack = [app]
        while stack:
            node = stack.pop()
            if node.getRoleName() == "page tab" and node.name == sys.argv[3]:
                action = node.queryAction()
                names = [action.getName(i) for i in range(action.nActions)]
                for wanted in ("press", "click", "activate", "switch"):
                    for index, name in enumerate(names):
                        if name.lower() == wanted:
                            action.doAction(index)
                            return
                sys.exit(f"no action to press among {names}")
            stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        sys.exit(4)
    out = []
    walk(app, 0, [], out, set())
    for line in out:
        print(json.dumps(line, ensure_ascii=False))


if __name__ == "__main__":
    main()
