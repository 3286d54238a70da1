#!/usr/bin/env python3
"""Writes a copy of a font whose default figures are its tabular ones, under another family name.

Qt 6.4 has no way to ask for OpenType features, so the figures of every weight are swapped for the
glyphs of the font's `tnum` feature (digits line up in lists and counters) and the family is renamed,
so that the copy never clashes with the system's own Manrope.

usage: tabular_font.py SOURCE.ttf DEST.ttf FAMILY
"""
import sys

from fontTools.ttLib import TTFont


def tabular_mapping(font):
    mapping = {}
    if 'GSUB' not in font:
        return mapping
    gsub = font['GSUB'].table
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag != 'tnum':
            continue
        for index in record.Feature.LookupListIndex:
            lookup = gsub.LookupList.Lookup[index]
            for sub in lookup.SubTable:
                if lookup.LookupType == 7:  # extension
                    sub = sub.ExtSubTable
                mapping.update(getattr(sub, 'mapping', {}) or {})
    return mapping


def main(source, dest, family):
    font = TTFont(source)
    mapping = tabular_mapping(font)
    for table in font['cmap'].tables:
        if not table.isUnicode():
            continue
        for code, glyph in list(table.cmap.items()):
            if chr(code).isdigit() and glyph in mapping:
                table.cmap[code] = mapping[glyph]
    style = font['name'].getDebugName(2) or 'Regular'
    weight = font['name'].getDebugName(17) or style
    names = font['name']
    for record in list(names.names):
        if record.nameID in (1, 4, 6, 16, 17, 3):
            names.removeNames(nameID=record.nameID)
    names.setName(family, 1, 3, 1, 0x409)
    names.setName(family, 1, 1, 0, 0)
    names.setName(weight if weight in ('Regular', 'Bold', 'Italic', 'Bold Italic') else 'Regular', 2, 3, 1, 0x409)
    names.setName(f'{family} {weight}', 4, 3, 1, 0x409)
    names.setName(f'{family.replace(" ", "")}-{weight.replace(" ", "")}', 6, 3, 1, 0x409)
    names.setName(f'{family.replace(" ", "")}-{weight.replace(" ", "")}', 3, 3, 1, 0x409)
    names.setName(family, 16, 3, 1, 0x409)
    names.setName(weight, 17, 3, 1, 0x409)
    font.save(dest)


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
