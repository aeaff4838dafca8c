#!/usr/bin/env python3
"""Writes one face of a font collection (.ttc) as a font file of its own.

usage: extract_font_face.py COLLECTION FAMILY STYLE OUTPUT

The face is the one whose family (name 1) and style (name 2) are FAMILY and STYLE; it fails when
the collection has none. Tables are copied as they are, so the face keeps its names and outlines.
"""
import os
import sys

from fontTools.ttLib import TTCollection


def main(collection, family, style, output):
    faces = TTCollection(collection, lazy=True).fonts
    for face in faces:
        names = face["name"]
        if names.getDebugName(1) == family and names.getDebugName(2) == style:
            # The face keeps its own modification time, so the same packages give the same bytes.
            face.recalcTimestamp = False
            # Written beside the output and renamed, so an interrupted build leaves no torn font.
            partial = output + ".partial"
            face.save(partial, reorderTables=False)
            os.replace(partial, output)
            return 0
    found = ", ".join(f"{f['name'].getDebugName(1)} {f['name'].getDebugName(2)}" for f in faces)
    print(f"{collection} has no face {family} {style} (it has: {found})", file=sys.stderr)
    return 1


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
