#!/usr/bin/python3
"""Prints what the accessibility tree shows of a zeld window's page, as JSON.

Usage: boot_page_text.py PID

PID is the zeld process or one of its ancestors (for a zeld started through a
wrapper such as dbus-run-session). The page's web document is found below the
application's window; the output is one JSON object:

  {"document": <the document's name, i.e. the page title>,
   "url": <the document's address as the accessibility tree reports it, or "">,
   "ids": {<element id>: <element text>, ...},
   "texts": [<every non-empty element text, in document order>],
   "size": [<the document's width>, <its height>] (the page's viewport, [0, 0] when unknown)}

Exit status 1 when the application or its web document is not (yet) there.
"""
import json
import os
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        return int(fields[1])
    except (OSError, IndexError, ValueError):
        return 0


def descends_from(pid, ancestor):
    while pid > 1:
        if pid == ancestor:
            return True
        pid = parent_of(pid)
    return False


def text_of(node):
    try:
        if "Text" not in node.get_interfaces():
            return ""
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) or ""
    except Exception:  # the page may change under us
        return ""


def find_document(node, depth=0):
    if depth > 12:
        return None
    try:
        if node.get_role() == Atspi.Role.DOCUMENT_WEB:
            return node
        for i in range(node.get_child_count()):
            found = find_document(node.get_child_at_index(i), depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def collect(node, ids, texts, depth=0):
    if depth > 40:
        return
    try:
        attributes = node.get_attributes() or {}
    except Exception:
        attributes = {}
    text = text_of(node).replace("\ufffc", "").strip()
    if text:
        texts.append(text)
    if attributes.get("id"):
        ids[attributes["id"]] = text
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            collect(child, ids, texts, depth + 1)


def document_url(document):
    try:
        for key in ("DocURL", "URI"):
            value = Atspi.Document.get_document_attribute_value(document, key)
            if value:
                return value
    except Exception:
        pass
    return ""


def document_size(document):
    try:
        extents = document.get_extents(Atspi.CoordType.WINDOW)
        return [extents.width, extents.height]
    except Exception:
        return [0, 0]


def main():
    wanted = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        try:
            pid = application.get_process_id()
        except Exception:
            continue
        if application is None or not descends_from(pid, wanted):
            continue
        document = find_document(application)
        if document is None:
            continue
        ids, texts = {}, []
        collect(document, ids, texts)
        print(json.dumps({"document": document.get_name() or "", "url": document_url(document),
                          "ids": ids, "texts": texts, "size": document_size(document)}))
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
