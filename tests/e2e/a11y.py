"""Reading what the program's windows show, through AT-SPI (pyatspi).

Message boxes are `alert`s with a `label` child holding the text; text boxes are `text`s
whose accessible name is their caption. Every read starts from a fresh cache, so values
changed by the program since the last read are seen."""

import pyatspi

from xsession import CaseFailure, check, wait_until

ROW_CONTAINERS = ("table", "tree table", "tree", "list", "list box")

# D-Bus errors that mean the object asked about is gone (a box that closed meanwhile, a
# program that ended): an answer, not a failure. Any other error (no reply, the bus lost)
# fails the case, so that a broken accessibility bus never reads as "no box shown".
GONE = ("UnknownObject", "UnknownMethod", "ServiceUnknown", "NameHasNoOwner",
        "recipient disconnected from message bus", "application no longer exists",
        "No such object path", "Process is defunct")


def _gone(error, what):
    if any(g in str(error) for g in GONE):
        return
    raise CaseFailure(f"reading {what} through AT-SPI failed: {error}") from error


def _children(acc):
    try:
        return [c for c in acc if c is not None]
    except Exception as e:  # noqa: BLE001  sorted out by _gone
        _gone(e, "a window's children")
        return []


def walk(acc):
    yield acc
    for child in _children(acc):
        yield from walk(child)


def role(acc):
    try:
        return acc.getRoleName()
    except Exception as e:  # noqa: BLE001  sorted out by _gone
        _gone(e, "an object's role")
        return ""


def name(acc):
    try:
        return acc.name or ""
    except Exception as e:  # noqa: BLE001  sorted out by _gone
        _gone(e, "an object's name")
        return ""


def states(acc):
    try:
        return set(acc.getState().getStates())
    except Exception as e:  # noqa: BLE001  sorted out by _gone
        _gone(e, "an object's state")
        return set()


def showing(acc):
    return pyatspi.STATE_SHOWING in states(acc)


def focused(acc):
    return pyatspi.STATE_FOCUSED in states(acc)


def warm_up(timeout=20):
    """Starts the registry on the accessibility bus before the program needs it."""
    wait_until(lambda: pyatspi.Registry.getDesktop(0).childCount >= 0, timeout,
               "the accessibility registry")


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in _children(desktop):
        try:
            if app.get_process_id() == pid:
                app.clearCache()
                return app
        except Exception as e:  # noqa: BLE001  sorted out by _gone
            _gone(e, "the applications on the accessibility bus")
    return None


def top_levels(pid, roles):
    app = application(pid)
    if app is None:
        return []
    return [w for w in _children(app) if role(w) in roles and showing(w)]


class Alert:
    def __init__(self, acc):
        self.acc = acc
        self.title = name(acc)
        inner = list(walk(acc))[1:]
        labels = [a for a in inner if role(a) == "label" and showing(a)]
        texts = [name(a) for a in labels if name(a)]
        self.text = "\n".join(texts)
        self.buttons = [name(a) for a in inner if role(a) == "push button" and showing(a)]
        # An icon is a showing label or image without text of its own.
        self.icon_shown = any(
            (role(a) == "label" and not name(a)) or role(a) in ("image", "icon")
            for a in inner if showing(a))

    def press(self, button):
        for a in walk(self.acc):
            if role(a) == "push button" and name(a) == button:
                action = a.queryAction()
                for i in range(action.nActions):
                    if action.getName(i) in ("Press", "press", "click"):
                        action.doAction(i)
                        return
                action.doAction(0)
                return
        raise CaseFailure(f"the box has no button {button!r}: {self.buttons}")

    def __repr__(self):
        return f"<alert {self.title!r}: {self.text!r} {self.buttons}>"


def alerts(pid):
    return [Alert(a) for a in top_levels(pid, ("alert", "dialog"))]


def wait_alert(pid, timeout=10, title=None):
    def one():
        found = alerts(pid)
        if title is not None:
            found = [a for a in found if a.title == title]
        return found[0] if found else None

    return wait_until(one, timeout, f"a message box{f' titled {title!r}' if title else ''}",
                      interval=0.05)


def wait_no_alert(pid, timeout=10):
    wait_until(lambda: not alerts(pid), timeout, "the message box to close", interval=0.05)


def wait_closed(pid, box, timeout=10):
    """Waits until `box` has closed; another box may have opened meanwhile."""
    def closed():
        return not any(a.title == box.title and a.text == box.text for a in alerts(pid))

    wait_until(closed, timeout, f"the box {box.text!r} to close", interval=0.05)


def main_frame(pid):
    """The main window: a showing top-level that is not a message box. A plain widget
    window is a `filler`, a main-window class a `frame`."""
    frames = top_levels(pid, ("frame", "window", "filler", "panel"))
    return frames[0] if frames else None


def find(root, wanted_role, wanted_name=None):
    for a in walk(root):
        if role(a) == wanted_role and (wanted_name is None or name(a) == wanted_name):
            return a
    return None


def text_box(pid, box_name):
    frame = main_frame(pid)
    check(frame is not None, "the main window is not showing")
    box = find(frame, "text", box_name)
    check(box is not None, f"the main window has no text box named {box_name!r}")
    return box


def box_text(pid, box_name):
    box = text_box(pid, box_name)
    text = box.queryText()
    return text.getText(0, -1)


def box_texts(pid, names=("Full Name", "Phone", "EMail", "Address", "Description")):
    frame = main_frame(pid)
    check(frame is not None, "the main window is not showing")
    boxes = {name(a): a for a in walk(frame) if role(a) == "text" and name(a) in names}
    missing = [n for n in names if n not in boxes]
    check(not missing, f"the main window has no text boxes named {missing}")
    return {n: boxes[n].queryText().getText(0, -1) for n in names}


def wait_box(pid, box_name, predicate, timeout=10, what=None):
    last = []

    def probe():
        try:
            value = box_text(pid, box_name)
        except CaseFailure:
            return None
        last[:] = [value]
        return predicate(value)

    try:
        wait_until(probe, timeout, what or f"the {box_name!r} box", interval=0.04)
    except CaseFailure as e:
        raise CaseFailure(f"{e}; it shows {last[0] if last else None!r}") from None
    return last[0]


def focused_widget(pid):
    frame = main_frame(pid)
    if frame is None:
        return None
    for a in walk(frame):
        if focused(a) and role(a) not in ("frame", "panel", "filler"):
            return a
    return None


def focused_role(pid):
    widget = focused_widget(pid)
    return role(widget) if widget is not None else None


def result_list(pid):
    """The showing result list of the main window, or None."""
    frame = main_frame(pid)
    if frame is None:
        return None
    found = [a for a in walk(frame) if role(a) in ROW_CONTAINERS and showing(a)]
    found.sort(key=lambda a: ROW_CONTAINERS.index(role(a)))
    return found[0] if found else None


def rows(container):
    """The rows of a report-style list as lists of cell texts."""
    try:
        table = container.queryTable()
    except NotImplementedError:  # a plain list, without the table interface
        table = None
    if table is not None and table.nRows >= 0:
        result = []
        for r in range(table.nRows):
            cells = []
            for c in range(table.nColumns):
                cell = table.getAccessibleAt(r, c)
                cells.append(name(cell) if cell is not None else "")
            result.append(cells)
        return result
    items = [a for a in _children(container) if role(a) in ("list item", "table row",
                                                             "table cell")]
    return [[name(a)] for a in items]
