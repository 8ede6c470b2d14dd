"""Reads and drives the gallery from outside, as a screen reader does:
through AT-SPI on the session bus. The gallery (GalleryDemo) shows the
sample recording's pictures."""
import sys
import time

import pyatspi


def wait_for(what, condition, seconds=30.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    sys.exit(f"FAIL: {what}")


def find(node, predicate, depth=0):
    if node is None or depth > 30:
        return None
    try:
        if predicate(node):
            return node
        for i in range(node.childCount):
            found = find(node.getChildAtIndex(i), predicate, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "GalleryDemo":
            return app
    return None


def tiles(view):
    return [view.getChildAtIndex(i) for i in range(view.childCount)]


app = wait_for("the gallery shows up on the accessibility bus", application)
view = wait_for(
    "a list named Pictures",
    lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_LIST and n.name == "Pictures"),
)
wait_for("15 tiles", lambda: view.childCount == 15)

# Read: every tile names its picture; the incomplete one says what it lacks.
names = [tile.name for tile in tiles(view)]
print("tiles:", names[:3], "...")
incomplete = [t for t in tiles(view) if t.name.startswith("thumb_4B560109.jpg")]
if len(incomplete) != 1:
    sys.exit(f"FAIL: no tile for thumb_4B560109.jpg among {names}")
tile = incomplete[0]
if "Mountain ridges" not in tile.name or "chunk 6 missing" not in tile.description:
    sys.exit(f"FAIL: tile reads {tile.name!r} / {tile.description!r}")
print("incomplete tile:", tile.name, "|", tile.description)

# Every control has a name.
for role in (pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SLIDER, pyatspi.ROLE_CHECK_BOX):
    control = find(app, lambda n, r=role: n.getRole() == r)
    if control is None or not control.name:
        sys.exit(f"FAIL: control of role {role} without a name")

# Drive: type into the search box, the tiles follow.
search = find(app, lambda n: n.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT)
              and n.name == "Search names and descriptions")
if search is None:
    sys.exit("FAIL: no search box")
search.queryEditableText().setTextContents("moon")
wait_for("one tile for 'moon'", lambda: view.childCount == 1)
print("after search:", view.getChildAtIndex(0).name)
if "crescent moon" not in view.getChildAtIndex(0).name:
    sys.exit("FAIL: the wrong tile was found")
search.queryEditableText().setTextContents("")
wait_for("all tiles again", lambda: view.childCount == 15)

# Drive: the tile size slider.
slider = find(app, lambda n: n.getRole() == pyatspi.ROLE_SLIDER and n.name == "Tile size")
slider.queryValue().currentValue = 200.0
wait_for("tile size 200", lambda: abs(slider.queryValue().currentValue - 200.0) < 0.5)
print("PASS")
