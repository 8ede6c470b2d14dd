"""Drives the program with the keyboard alone and reads it as a screen
reader does, through AT-SPI: at each step it prints the focused object's
role, name, description and text, the status line, and what the program
announced on the bus since the last step (focus changes, names and texts
that changed), and saves a screenshot of the screen.

Run by keyboard-tryout.sh, which starts the program, an X server, a window
manager and the accessibility bus. Settings come from the environment:
  TRYOUT_PID      the program's process id
  TRYOUT_SAMPLE   the recording opened first (samples/sample.kss)
  TRYOUT_LARGE    a large recording whose open is cancelled half-way
  TRYOUT_SAVE     where Save As writes the picture
  TRYOUT_SHOTS    the folder of the screenshots (empty: none)
  TRYOUT_OUT      the program's output folder
Exits non-zero, naming the step, when an expected thing does not happen."""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import Atspi, GLib

PID = int(os.environ["TRYOUT_PID"])
SAMPLE = os.environ["TRYOUT_SAMPLE"]
LARGE = os.environ.get("TRYOUT_LARGE", "")
SAVE = os.environ["TRYOUT_SAVE"]
SHOTS = os.environ.get("TRYOUT_SHOTS", "")
OUT = os.environ["TRYOUT_OUT"]
ONLY_LARGE = os.environ.get("TRYOUT_ONLY_LARGE") == "1"  # only the cancelled open

heard = []  # what the bus announced since the last step
last_focus = [None]  # the object the last focus event named, as a screen reader follows it


def describe(node):
    try:
        role = node.getRoleName()
        name = node.name or ""
        description = node.description or ""
        text = ""
        try:
            t = node.queryText()
            text = t.getText(0, min(t.characterCount, 200))
        except NotImplementedError:
            pass
        value = ""
        try:
            value = f" value={node.queryValue().currentValue:g}"
        except NotImplementedError:
            pass
        said = f"[{role}] name={name!r}"
        if description:
            said += f" description={description!r}"
        if text and text != name:
            said += f" text={text!r}"
        return said + value
    except Exception as error:  # the object went away meanwhile
        return f"(gone: {error})"


def on_event(event):
    source = event.source
    try:
        if source is None or source.get_process_id() != PID:
            return
    except Exception:
        return
    kind = event.type
    if kind.startswith("object:state-changed:focused"):
        if not event.detail1:
            return
        last_focus[0] = source
    if kind.startswith("object:state-changed:showing") or kind.startswith("object:children-changed"):
        return
    heard.append(f"{kind}: {describe(source)}")


pyatspi.Registry.registerEventListener(
    on_event, "object:state-changed:focused", "object:property-change:accessible-name",
    "object:property-change:accessible-description", "object:text-changed:insert",
    "object:value-changed", "window:activate")


def pump(seconds):
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def wait_for(what, condition, seconds=60.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            value = condition()
        except Exception:
            value = None
        if value:
            return value
        pump(0.15)
    sys.exit(f"FAIL: {what}")


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    # Long lists: the first rows are enough to find what is focused.
    for i in range(min(count, 60)):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == PID:
                # Read afresh each time, as a screen reader asks: no state
                # or name kept from before.
                Atspi.Accessible.set_cache_mask(app, Atspi.Cache.NONE)
                return app
        except Exception:
            pass
    return None


def windows():
    app = application()
    return [app.getChildAtIndex(i) for i in range(app.childCount)] if app else []


def window(name):
    for w in windows():
        if w.name == name and w.getState().contains(pyatspi.STATE_SHOWING):
            return w
    return None


def window_starting(prefix):
    for w in windows():
        if w.name.startswith(prefix) and w.getState().contains(pyatspi.STATE_SHOWING):
            return w
    return None


def active_window():
    for w in windows():
        if w.getState().contains(pyatspi.STATE_ACTIVE):
            return w
    return None


def focused():
    """What the last focus event named, while it still says it is focused."""
    node = last_focus[0]
    try:
        if node is not None and node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    except Exception:
        pass
    return None


def x_active_window():
    """The window the window manager says is active (its title)."""
    try:
        active = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True, text=True).stdout
        window_id = active.split()[-1]
        if window_id in ("0x0", "0"):
            return "(none)"
        name = subprocess.run(["xprop", "-id", window_id, "_NET_WM_NAME"], capture_output=True, text=True).stdout
        return name.split("=", 1)[-1].strip()
    except Exception as error:
        return f"(unknown: {error})"


def find(root, predicate):
    for node in walk(root):
        try:
            if predicate(node):
                return node
        except Exception:
            pass
    return None


def status_line():
    main = window("Kelvora Image Decoder (Quelt)")
    line = find(main, lambda n: n.getRole() in (pyatspi.ROLE_STATUS_BAR, pyatspi.ROLE_LABEL)
                and n.description == "Status") if main else None
    return line


def key(symbol, modifiers=0):
    """A key press and release, with Ctrl (4), Alt (8) or Shift (1) held."""
    if modifiers:
        pyatspi.Registry.generateKeyboardEvent(modifiers, None, pyatspi.KEY_LOCKMODIFIERS)
    pyatspi.Registry.generateKeyboardEvent(symbol, None, pyatspi.KEY_SYM)
    if modifiers:
        pyatspi.Registry.generateKeyboardEvent(modifiers, None, pyatspi.KEY_UNLOCKMODIFIERS)
    pump(0.3)


def type_text(text):
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    pump(0.3)


CTRL, ALT, SHIFT = 4, 8, 1
K = {"Return": 0xff0d, "Escape": 0xff1b, "Tab": 0xff09, "Down": 0xff54, "Up": 0xff52, "Right": 0xff53,
     "Home": 0xff50, "End": 0xff57, "PageDown": 0xff56, "PageUp": 0xff55, "BackSpace": 0xff08,
     "a": 0x61, "f": 0x66, "g": 0x67, "i": 0x69, "o": 0x6f, "s": 0x73, "w": 0x77, "F": 0x46}

step_number = 0
shots = []  # screenshots taken, to be made PNG at the end


def active_box():
    """The active window on the screen, with the window manager's frame
    around it: (left, top, width, height), or None."""
    try:
        active = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True, text=True).stdout
        window_id = active.split()[-1]
        if window_id in ("0x0", "0"):
            return None
        info = subprocess.run(["xwininfo", "-frame", "-id", window_id], capture_output=True, text=True).stdout
        value = {}
        for line in info.splitlines():
            key, _, number = line.strip().partition(":")
            if key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                value[key] = int(number)
        extents = subprocess.run(["xprop", "-id", window_id, "_NET_FRAME_EXTENTS"], capture_output=True,
                                 text=True).stdout
        left, right, top, bottom = ([int(n) for n in extents.split("=")[1].split(",")]
                                    if "=" in extents else (0, 0, 0, 0))
        return (max(0, value["Absolute upper-left X"] - left), max(0, value["Absolute upper-left Y"] - top),
                value["Width"] + left + right, value["Height"] + top + bottom)
    except Exception:
        return None


def shot(name, box=None):
    """Saves the screen as it is now (xwd, at once), as a PNG of the active
    window (and what overlaps it, a menu) or of `box` later."""
    if not SHOTS:
        return
    box = box or active_box()
    path = os.path.join(SHOTS, name + ".xwd")
    subprocess.run(["xwd", "-root", "-silent", "-out", path], check=True)
    shots.append((path, box))


def save_shots():
    for path, box in shots:
        png = path[:-len(".xwd")] + ".png"
        with open(path, "rb") as xwd, open(png, "wb") as out:
            pnm = subprocess.Popen(["xwdtopnm"], stdin=xwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            source = pnm.stdout
            cut = None
            if box:
                left, top, width, height = box
                cut = subprocess.Popen(["pnmcut", "-left", str(left), "-top", str(top), "-width", str(width),
                                        "-height", str(height)], stdin=pnm.stdout, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
                source = cut.stdout
            subprocess.run(["pnmtopng", "-compression", "9"], stdin=source, stdout=out,
                           stderr=subprocess.DEVNULL, check=True)
            pnm.wait()
            if cut:
                cut.wait()
        os.remove(path)
        print(f"screenshot: {png}")


def report(title, screenshot=None):
    global step_number
    step_number += 1
    pump(0.5)
    print(f"\n== {step_number}. {title}", flush=True)
    w = active_window()
    print(f"  active window: {describe(w) if w else None} (window manager: {x_active_window()})")
    f = focused()
    print(f"  focus: {describe(f) if f else '(nothing focused)'}")
    line = status_line()
    print(f"  status line: {describe(line) if line else '(none)'}")
    if heard:
        print("  announced on the bus:")
        for said in heard[-25:]:
            print(f"    {said}")
    heard.clear()
    if screenshot:
        shot(screenshot)
    sys.stdout.flush()


if not ONLY_LARGE:
    # -- The main window at start.
    main = wait_for("the main window on the accessibility bus", lambda: window("Kelvora Image Decoder (Quelt)"))
    wait_for("the main window is active", lambda: main.getState().contains(pyatspi.STATE_ACTIVE))
    report("The program has started", "tryout-1-start")

    # -- Open the sample: Alt+F, the open command, the path typed into the dialog.
    key(K["f"], ALT)
    wait_for("Alt+F opens the File menu", lambda: find(main, lambda n: n.getRole() == pyatspi.ROLE_MENU_ITEM
                                                       and n.name == "Open KISS File"
                                                       and n.getState().contains(pyatspi.STATE_SHOWING)))
    report("Alt+F: the File menu", "tryout-2-file-menu")
    key(K["Return"])
    dialog = wait_for("the open dialog", lambda: next((w for w in windows() if w.getRole() == pyatspi.ROLE_DIALOG
                                                       and w.getState().contains(pyatspi.STATE_SHOWING)), None))
    report("Enter: the open dialog", "tryout-3-open-dialog")
    type_text(SAMPLE)
    report("The path typed")
    key(K["Return"])
    wait_for("the thumbnails listed", lambda: (lambda l: l is not None and l.childCount >= 9)(
        find(main, lambda n: n.getRole() == pyatspi.ROLE_LIST and n.name == "Thumbnails")))
    wait_for("the pass ended", lambda: find(main, lambda n: n.name == "Decoding progress"
                                            and n.getState().contains(pyatspi.STATE_SHOWING)) is None)
    report("Enter: the sample decoded", "tryout-4-decoded")
    if active_window() is None:
        print("  FAULT: the dialog is gone, the window manager has the main window active, but the program's "
              "frame does not say it is active: keys may go nowhere")

    # -- The main window by Tab: every stop, and the lists by arrows.
    for i in range(6):
        key(K["Tab"])
        report(f"Tab ({i + 1})")
        f = focused()
        if f is not None and f.getRole() == pyatspi.ROLE_LIST and f.name == "Thumbnails":
            key(K["End"])
            report("End in the thumbnail list: the last thumbnail (the incomplete one)", "tryout-5-thumbnail")
            break

    # -- The gallery.
    key(K["g"], CTRL)
    gallery = wait_for("Ctrl+G opens the gallery", lambda: window("Pictures"))
    wait_for("the gallery is active", lambda: gallery.getState().contains(pyatspi.STATE_ACTIVE))
    report("Ctrl+G: the gallery", "tryout-6-gallery")
    for i in range(3):
        key(K["Tab"])
        report(f"Tab in the gallery ({i + 1})")
    # Back to the tiles, by Tab as far as it goes round.
    for i in range(12):
        f = focused()
        if f is not None and (f.getRole() == pyatspi.ROLE_LIST_ITEM or (f.getRole() == pyatspi.ROLE_LIST
                                                                         and f.name == "Pictures")):
            break
        key(K["Tab"])
    report("Back on the tiles")
    key(K["Home"])
    report("Home: the newest tile")

    # -- The large view: Enter, Page Down, Page Down, Page Up.
    key(K["Return"])
    large = wait_for("Enter opens the large view", lambda: window("Picture, large"))
    report("Enter: the large view", "tryout-7-large")
    for name, symbol in (("Page Down", K["PageDown"]), ("Page Down", K["PageDown"]), ("Page Up", K["PageUp"])):
        key(symbol)
        report(name)
    # What Tab reaches in the large view, then back to the picture.
    for i in range(4):
        key(K["Tab"])
        report(f"Tab in the large view ({i + 1})")
    for i in range(4):
        f = focused()
        if f is not None and f.getRole() == pyatspi.ROLE_IMAGE:
            break
        key(K["Tab"], SHIFT)
    report("Shift+Tab: back on the picture")

    # -- Save As: Ctrl+S, the path typed, Enter.
    key(K["s"], CTRL)
    save = wait_for("Ctrl+S opens the save dialog", lambda: next((w for w in windows() if w.getRole() == pyatspi.ROLE_DIALOG
                                                                   and w.getState().contains(pyatspi.STATE_SHOWING)), None))
    report("Ctrl+S: the save dialog", "tryout-8-save-dialog")
    key(K["a"], CTRL)
    type_text(SAVE)
    key(K["Return"])
    wait_for(f"the picture saved as {SAVE}", lambda: os.path.isfile(SAVE) and os.path.getsize(SAVE) > 0)
    report(f"Enter: saved {SAVE} ({os.path.getsize(SAVE)} bytes)")

    # -- Show in Folder, on a desktop without a file manager.
    key(K["F"], CTRL | SHIFT)
    wait_for("the large view says why the folder was not shown", lambda: find(
        large, lambda n: n.description == "Error" and n.getState().contains(pyatspi.STATE_SHOWING) and n.name))
    report("Ctrl+Shift+F: Show in Folder without a file manager", "tryout-9-show-in-folder")

    # -- Escape closes the large view, Ctrl+W the gallery; back in the main window.
    key(K["Escape"])
    wait_for("Escape closes the large view", lambda: window("Picture, large") is None)
    report("Escape: the large view closed")
    key(K["w"], CTRL)
    wait_for("Ctrl+W closes the gallery", lambda: window("Pictures") is None)
    wait_for("the main window is active again", lambda: main.getState().contains(pyatspi.STATE_ACTIVE))
    report("Ctrl+W: the gallery closed")

    # -- Info: Alt+I, Escape.
    key(K["i"], ALT)
    info = wait_for("Alt+I opens Info", lambda: window("Info"))
    report("Alt+I: the Info window", "tryout-10-info")
    key(K["Escape"])
    wait_for("Escape closes Info", lambda: window("Info") is None)
    report("Escape: Info closed")

# -- A large open, cancelled half-way with Escape.
if LARGE:
    if ONLY_LARGE:
        main = wait_for("the main window on the accessibility bus", lambda: window("Kelvora Image Decoder (Quelt)"))
        wait_for("the main window is active", lambda: main.getState().contains(pyatspi.STATE_ACTIVE))
    key(K["o"], CTRL)
    wait_for("Ctrl+O opens the open dialog", lambda: next((w for w in windows() if w.getRole() == pyatspi.ROLE_DIALOG
                                                           and w.getState().contains(pyatspi.STATE_SHOWING)), None))
    type_text(LARGE)
    # The bar beside the status line, hidden until a pass runs: found now,
    # since the pass takes only seconds.
    bar = wait_for("the progress bar", lambda: find(main, lambda n: n.name == "Decoding progress"))
    key(K["Return"])
    wait_for("the progress bar shows", lambda: bar.getState().contains(pyatspi.STATE_SHOWING))
    # The pass takes a few seconds: the bar alone is watched, closely, and
    # Escape goes as soon as half of it is decoded.
    def progress():
        try:
            return bar.queryValue().currentValue
        except Exception:
            return -1
    shown_running = False
    box = active_box()
    end = time.monotonic() + 600
    while progress() < 500 and time.monotonic() < end:
        if not shown_running and progress() >= 100:
            shot("tryout-11-decoding", box)
            shown_running = True
        time.sleep(0.01)
    at_escape = progress()
    pressed = time.monotonic()
    key(K["Escape"])
    wait_for("the status line says the decoding was cancelled",
             lambda: status_line().name.startswith("Decoding cancelled"), seconds=600)
    print(f"\n  Escape pressed at {at_escape / 10:.1f} % of the selection; "
          f"the status line said so {time.monotonic() - pressed:.1f} s later")
    wait_for("the progress bar is gone", lambda: find(main, lambda n: n.name == "Decoding progress"
                                                      and n.getState().contains(pyatspi.STATE_SHOWING)) is None)
    icons = find(main, lambda n: n.getRole() == pyatspi.ROLE_LIST and n.name == "Icons")
    thumbnails = find(main, lambda n: n.getRole() == pyatspi.ROLE_LIST and n.name == "Thumbnails")
    print(f"  kept: {icons.childCount} icons, {thumbnails.childCount} thumbnails listed")
    report("Escape at half-way: cancelled", "tryout-12-cancelled")

save_shots()
print("\nPASS")
