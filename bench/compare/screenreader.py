"""Stands in for a screen reader in bench/compare: listens, through pyatspi
(Debian's /usr/bin/python3), to every object, focus and window event on the
accessibility bus of DBUS_SESSION_BUS_ADDRESS, and reads each event's source's
name and role, as a screen reader does to speak it."""

import pyatspi


def heard(event):
    try:
        source = event.source
        source.name, source.getRoleName()
    except Exception:
        pass


pyatspi.Registry.registerEventListener(heard, "object", "focus", "window")
pyatspi.Registry.start()
