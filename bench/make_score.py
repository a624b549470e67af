#!/usr/bin/env python3
"""Writes a partwise MusicXML score for the keepline benchmark:
make_score.py MEASURES STAVES OUT. Piano-like parts of two staves each;
every measure of every staff holds chords of two to four notes, a single
note and a rest, so that the command has work everywhere."""
import sys

measures, staves, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
parts = (staves + 1) // 2
steps = "CDEFGAB"


def note(step, octave, dur, typ, staff, chord=False, rest=False):
    lines = ["      <note>"]
    if chord:
        lines.append("        <chord/>")
    if rest:
        lines.append("        <rest/>")
    else:
        lines.append(f"        <pitch><step>{step}</step><octave>{octave}</octave></pitch>")
    lines.append(f"        <duration>{dur}</duration>")
    lines.append("        <voice>1</voice>")
    lines.append(f"        <type>{typ}</type>")
    lines.append(f"        <staff>{staff}</staff>")
    lines.append("      </note>")
    return "\n".join(lines)


with open(out, "w", encoding="utf-8") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<score-partwise version="4.0">\n  <part-list>\n')
    for p in range(parts):
        f.write(f'    <score-part id="P{p + 1}"><part-name>Piano {p + 1}</part-name></score-part>\n')
    f.write("  </part-list>\n")
    for p in range(parts):
        n = 2 if 2 * p + 2 <= staves else 1
        f.write(f'  <part id="P{p + 1}">\n')
        for m in range(1, measures + 1):
            f.write(f'    <measure number="{m}">\n')
            if m == 1:
                f.write(f"      <attributes><divisions>1</divisions><key><fifths>{(p % 5) - 2}</fifths></key>"
                        f"<time><beats>4</beats><beat-type>4</beat-type></time><staves>{n}</staves></attributes>\n")
            for s in range(1, n + 1):
                if s > 1:
                    f.write("      <backup><duration>4</duration></backup>\n")
                octave = 4 if s == 1 else 2
                size = 2 + (m + s) % 3
                chord = [note(steps[(m + 2 * i) % 7], octave + (1 if (m + 2 * i) >= 7 and i else 0), 1, "quarter", s, i > 0)
                         for i in range(size)]
                f.write("\n".join(chord) + "\n")
                f.write("\n".join(note(steps[(m + 3 + 2 * i) % 7], octave, 1, "quarter", s, i > 0) for i in range(3)) + "\n")
                f.write(note(steps[m % 7], octave + 1, 1, "quarter", s) + "\n")
                f.write(note("C", 4, 1, "quarter", s, rest=True) + "\n")
            f.write("    </measure>\n")
        f.write("  </part>\n")
    f.write("</score-partwise>\n")
