#!/usr/bin/env python3
"""Cuts the fallback faces the interface needs beside its Chinese and monospace faces.

usage: cut_fallback_faces.py EMOJI_DATA OUT_DIR PRIMARY... -- FACE...

The primary faces (the embedded sans and mono faces) lack symbols the texts and the answers
use: arrows, technical and geometric symbols, check boxes, dingbats and emoji. Each FACE is
cut down to the characters of those symbol blocks that no primary face and no earlier FACE
has, and written to OUT_DIR under its own file name; a face with colour bitmaps (the emoji
face) keeps every character whose default look is an emoji (Unicode's Emoji_Presentation,
read from EMOJI_DATA) and the joiners and selectors its sequences need. A symbol that is text
by default (a stopwatch, a gear) comes from a monochrome face, so it takes the text's colour.

Each cut face is renamed "Orvalis <family>" (Noto Sans Symbols2 becomes Orvalis Symbols2): a
machine may have the whole Noto faces under their own names, and the text system would take
either file for the name, so a cut face would hide nothing and an uncut one could draw a
pictograph in monochrome where the colour face should.

Only the characters kept are cut, so the faces stay small; the script reads its inputs alone
and writes the same bytes for the same packages, so the build runs it again only when one of
them changes.
"""
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection, TTFont

# Symbol blocks the texts and answers draw from; scripts of other languages stay out.
SYMBOL_BLOCKS = [
    (0x2190, 0x21FF),  # arrows
    (0x2200, 0x22FF),  # mathematical operators
    (0x2300, 0x23FF),  # miscellaneous technical
    (0x2460, 0x24FF),  # enclosed alphanumerics
    (0x2500, 0x259F),  # box drawing, block elements
    (0x25A0, 0x25FF),  # geometric shapes
    (0x2600, 0x27BF),  # miscellaneous symbols, dingbats
    (0x27C0, 0x27FF),  # miscellaneous mathematical symbols A, supplemental arrows A
    (0x2900, 0x2BFF),  # supplemental arrows B, mathematical symbols B, symbols and arrows
    (0x1F300, 0x1FAFF),  # pictographs, emoticons, transport, supplemental symbols
]
# Joiners, selectors, keycap and tag characters that emoji sequences are built of.
SEQUENCE_PARTS = [(0x200D, 0x200D), (0x20E3, 0x20E3), (0xFE0F, 0xFE0F), (0xE0020, 0xE007F)]


def in_ranges(cp, ranges):
    return any(lo <= cp <= hi for lo, hi in ranges)


def emoji_presentation(path):
    found = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, prop = (x.strip() for x in line.split(";"))
            if prop != "Emoji_Presentation":
                continue
            lo, _, hi = cps.partition("..")
            found.update(range(int(lo, 16), int(hi or lo, 16) + 1))
    if not found:
        raise SystemExit(f"{path} lists no Emoji_Presentation characters")
    return found


def cmap_of(path):
    if path.endswith(".ttc"):
        return set().union(*(f.getBestCmap() for f in TTCollection(path, lazy=True).fonts))
    return set(TTFont(path, lazy=True).getBestCmap())


def renamed(family):
    for prefix in ("Noto Sans ", "Noto "):
        if family.startswith(prefix):
            return "Orvalis " + family[len(prefix):]
    return "Orvalis " + family


def rename(font):
    names = font["name"]
    family = renamed(names.getDebugName(1))
    postscript = family.replace(" ", "") + "-Regular"
    for record in names.names:
        if record.nameID in (1, 4, 16):
            record.string = family
        elif record.nameID in (3, 6):
            record.string = postscript


def cut(source, keep, output):
    font = TTFont(source)
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.recalc_timestamp = False
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(keep))
    subsetter.subset(font)
    rename(font)
    # Written beside the output and renamed, so an interrupted build leaves no torn font.
    partial = output + ".partial"
    font.save(partial)
    os.replace(partial, output)


def main(args):
    if "--" not in args or len(args) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    split = args.index("--")
    emoji_data, out_dir, primaries, faces = args[0], args[1], args[2:split], args[split + 1:]
    presentation = emoji_presentation(emoji_data)
    covered = set().union(*(cmap_of(p) for p in primaries))
    os.makedirs(out_dir, exist_ok=True)
    for face in faces:
        font = TTFont(face, lazy=True)
        chars = set(font.getBestCmap())
        if "CBDT" in font or "COLR" in font:
            keep = {c for c in chars if c in presentation or in_ranges(c, SEQUENCE_PARTS)}
        else:
            keep = {c for c in chars if in_ranges(c, SYMBOL_BLOCKS) and c not in presentation}
        keep -= covered
        covered |= keep
        cut(face, keep, os.path.join(out_dir, os.path.basename(face)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
