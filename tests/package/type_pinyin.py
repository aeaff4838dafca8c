#!/usr/bin/python3
# Types pinyin into the chat input of a running client as a user of fcitx5 does, and prints what
# the input then holds. Through the accessibility bus (the client runs with it on): presses the
# sidebar entry and the capability card named by the first two arguments and finds the page's text
# input. Through the X server (xdotool): clicks into that input, turns the input method on with
# Ctrl+Space, types the pinyin of the third argument and commits the first candidate with Space.
# Exits 0 once the input holds the fourth argument, 1 when it does not within the time allowed,
# 2 when a control is not found.
# Usage: type_pinyin.py <sidebar entry> <card> <pinyin> <expected text>
import subprocess
import sys
import time

import pyatspi

LIMIT = 60.0  # seconds for each step, on a busy machine


def wait_for(find, what):
    end = time.monotonic() + LIMIT
    while time.monotonic() < end:
        try:
            found = find()
        except Exception:  # the tree changes while it is walked
            found = None
        if found is not None:
            return found
        time.sleep(0.2)
    print(f"not found: {what}", flush=True)
    sys.exit(2)


def nodes(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child)


def client():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "orvalis-desktop":
            return app
    return None


def named(role, name):
    app = client()
    if app is None:
        return None
    for node in nodes(app):
        if node.getRoleName() == role and node.name == name:
            if node.getState().contains(pyatspi.STATE_SHOWING):
                return node
    return None


def editable_text():
    app = client()
    if app is None:
        return None
    for node in nodes(app):
        states = node.getState()
        if (node.getRoleName() == "text" and states.contains(pyatspi.STATE_EDITABLE)
                and states.contains(pyatspi.STATE_SHOWING)):
            return node
    return None


def act(node, action):
    a = node.queryAction()
    for i in range(a.nActions):
        if a.getName(i) == action:
            a.doAction(i)
            return
    print(f"{node.name!r} has no {action} action", flush=True)
    sys.exit(2)


def text_of(node):
    t = node.queryText()
    return t.getText(0, t.characterCount)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def main():
    entry, card, pinyin, expected = sys.argv[1:5]
    act(wait_for(lambda: named("page tab", entry), f"sidebar entry {entry}"), "Press")
    act(wait_for(lambda: named("push button", card), f"card {card}"), "Press")
    field = wait_for(editable_text, "an editable text")
    # Clicked in its middle, as a user puts the caret there.
    box = field.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdotool("mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2), "click", "1")
    wait_for(lambda: field if field.getState().contains(pyatspi.STATE_FOCUSED) else None,
             "focus in the text")
    # fcitx5-remote prints 2 while the input method is on for the focused input; a press that
    # has not taken within a few seconds is pressed again.
    def remote_state():
        return subprocess.run(["fcitx5-remote"], capture_output=True, text=True).stdout.strip()

    end = time.monotonic() + LIMIT
    while remote_state() != "2":
        if time.monotonic() > end:
            print("fcitx5 never turned on for the input", flush=True)
            sys.exit(1)
        xdotool("key", "ctrl+space")
        press_end = time.monotonic() + 5
        while time.monotonic() < press_end and remote_state() != "2":
            time.sleep(0.2)
    xdotool("type", "--delay", "80", pinyin)
    xdotool("key", "space")
    end = time.monotonic() + LIMIT
    seen = ""
    while time.monotonic() < end:
        seen = text_of(field)
        if seen == expected:
            break
        time.sleep(0.2)
    print(f"input holds: {seen!r}", flush=True)
    sys.exit(0 if seen == expected else 1)


main()
