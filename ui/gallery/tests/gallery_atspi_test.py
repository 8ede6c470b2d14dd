"""Reads and drives the gallery from outside, as a screen reader does:
through AT-SPI on the session bus. The gallery (GalleryDemo) shows the
sample recording's pictures."""
import sys
import time

import pyatspi
from gi.repository import GLib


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

# The window is a frame named as its title says.
frame = wait_for("a frame named Pictures", lambda: next(
    (app.getChildAtIndex(i) for i in range(app.childCount)
     if app.getChildAtIndex(i).getRole() == pyatspi.ROLE_FRAME and app.getChildAtIndex(i).name == "Pictures"), None))
print("window:", frame.getRoleName(), frame.name)

# The keys start on the tiles: the list has the focus, the newest tile is
# the current one.
wait_for("the tiles have the focus", lambda: view.getState().contains(pyatspi.STATE_FOCUSED))
print("focused: the list of tiles")

# The line below the tiles is read by what it says, not by a fixed name.
footer = find(app, lambda n: n.getRole() == pyatspi.ROLE_LABEL and n.description == "Pictures shown")
if footer is None or not footer.name.startswith("15 pictures"):
    sys.exit(f"FAIL: the footer reads {footer.name if footer else None!r}")
print("footer:", footer.name)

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
clear = find(app, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Clear the search")
if clear is None:
    sys.exit("FAIL: the search's clear button has no name")
wait_for("the footer follows the search", lambda: ", 1 shown" in footer.name)
print("footer after search:", footer.name)
print("after search:", view.getChildAtIndex(0).name)
if "crescent moon" not in view.getChildAtIndex(0).name:
    sys.exit("FAIL: the wrong tile was found")
search.queryEditableText().setTextContents("")
wait_for("all tiles again", lambda: view.childCount == 15)

# The keyboard, as a user without a mouse: Home, Enter opens the newest
# picture large; the picture has the focus and reads its name; Page Down
# pages, and the name read follows.
def key(symbol):
    pyatspi.Registry.generateKeyboardEvent(symbol, None, pyatspi.KEY_SYM)

first = view.getChildAtIndex(0).name.split(",")[0]
second = view.getChildAtIndex(1).name.split(",")[0]
key(0xff50)  # Home
key(0xff0d)  # Return
large = wait_for("the large view, a frame", lambda: next(
    (app.getChildAtIndex(i) for i in range(app.childCount)
     if app.getChildAtIndex(i).getRole() == pyatspi.ROLE_FRAME and app.getChildAtIndex(i).name == "Picture, large"
     and app.getChildAtIndex(i).getState().contains(pyatspi.STATE_SHOWING)), None))
picture = wait_for("the picture has the focus", lambda: find(
    large, lambda n: n.getState().contains(pyatspi.STATE_FOCUSED) and n.name == first))
print("large view focused:", picture.getRoleName(), picture.name)
# While the large view pages, the gallery's current tile follows it; the
# focus stays on the picture, and no focus event sends a screen reader off
# to a tile in the gallery behind it.
focus_events = []


def on_focus(event):
    if event.detail1:
        focus_events.append((event.source.getRoleName(), event.source.name))


pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
context = GLib.MainContext.default()
key(0xff56)  # Page Down
end = time.monotonic() + 30
while picture.name != second and time.monotonic() < end:
    while context.pending():
        context.iteration(False)
    time.sleep(0.05)
wait_for(f"the picture reads {second}", lambda: picture.name == second)
for _ in range(20):  # the events the paging sent
    while context.pending():
        context.iteration(False)
    time.sleep(0.05)
pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")
tile_focus = [e for e in focus_events if e[0] in ("list item", "list")]
if tile_focus:
    sys.exit(f"FAIL: paging the large view said the focus went to {tile_focus}")
print("after Page Down:", picture.name, "focus events:", focus_events)
key(0xff1b)  # Escape
wait_for("the large view closed", lambda: not large.getState().contains(pyatspi.STATE_SHOWING))
print("Escape closed the large view")

# Drive: the tile size slider.
slider = find(app, lambda n: n.getRole() == pyatspi.ROLE_SLIDER and n.name == "Tile size")
slider.queryValue().currentValue = 200.0
wait_for("tile size 200", lambda: abs(slider.queryValue().currentValue - 200.0) < 0.5)
print("PASS")
