#!/usr/bin/env python3
"""Writes a partwise MusicXML score shaped like a real export, for the
keepline-against-the-floor benchmark:

  make_realistic.py --staves N --measures M OUT
  make_realistic.py --staves N --megabytes MB OUT   (as many measures as fit)

Piano-like parts of two staves each (a last part of one staff when N is
odd): the upper staff has two voices (beamed eighth chords with slurs and
lyrics in voice 1, tied half notes in voice 2), the lower staff chords
with ties over the barline and a rest. Every element is written the way
common exporters write it: one element per line, indented, with <voice>,
<type>, <stem>, <staff>, <beam> and <notations> on each note."""
import argparse

STEPS = "CDEFGAB"
SYLLABLES = ["la", "da", "mi", "so", "re", "fa", "ti", "do"]


def pitch(step, octave, alter=0):
    a = f"<alter>{alter}</alter>" if alter else ""
    return f"<pitch><step>{step}</step>{a}<octave>{octave}</octave></pitch>"


class Writer:
    def __init__(self, out):
        self.out = out

    def note(self, p, dur, typ, voice, staff, chord=False, stem=None, beam=None, tie=None, slur=None,
             lyric=None, rest=False):
        o = ["      <note>"]
        if chord:
            o.append("        <chord/>")
        o.append("        <rest/>" if rest else f"        {p}")
        o.append(f"        <duration>{dur}</duration>")
        if tie:
            o.append(f'        <tie type="{tie}"/>')
        o.append(f"        <voice>{voice}</voice>")
        o.append(f"        <type>{typ}</type>")
        if stem:
            o.append(f"        <stem>{stem}</stem>")
        o.append(f"        <staff>{staff}</staff>")
        if beam:
            o.append(f'        <beam number="1">{beam}</beam>')
        marks = []
        if tie:
            marks.append(f'<tied type="{tie}"/>')
        if slur:
            marks.append(f'<slur type="{slur}" number="1"/>')
        if marks:
            o.append("        <notations>" + "".join(marks) + "</notations>")
        if lyric:
            o.append(f'        <lyric number="1"><syllabic>single</syllabic><text>{lyric}</text></lyric>')
        o.append("      </note>")
        self.out.write("\n".join(o) + "\n")


def measure(w, m, staves, part):
    w.out.write(f'    <measure number="{m}">\n')
    if m == 1:
        w.out.write("      <attributes>\n        <divisions>2</divisions>\n"
                    f"        <key><fifths>{(part % 5) - 2}</fifths></key>\n"
                    "        <time><beats>4</beats><beat-type>4</beat-type></time>\n"
                    f"        <staves>{staves}</staves>\n"
                    '        <clef number="1"><sign>G</sign><line>2</line></clef>\n')
        if staves > 1:
            w.out.write('        <clef number="2"><sign>F</sign><line>4</line></clef>\n')
        w.out.write("      </attributes>\n")
    # Upper staff, voice 1: four pairs of beamed eighth chords under a slur.
    for i in range(8):
        base = (m + i) % 7
        size = 1 + (m + i) % 3
        beam = "begin" if i % 2 == 0 else "end"
        slur = "start" if i == 0 else ("stop" if i == 7 else None)
        for k in range(size):
            s = (base + 2 * k) % 7
            octave = 4 + (base + 2 * k) // 7
            w.note(pitch(STEPS[s], octave, 1 if (m + k) % 11 == 0 else 0), 1, "eighth", 1, 1, chord=k > 0,
                   stem="up", beam=beam, slur=slur if k == 0 else None,
                   lyric=SYLLABLES[(m + i) % 8] if k == 0 else None)
    w.out.write("      <backup>\n        <duration>8</duration>\n      </backup>\n")
    # Upper staff, voice 2: two half notes, the second tied into the next bar.
    w.note(pitch(STEPS[m % 7], 3 + (m % 2)), 4, "half", 2, 1, stem="down")
    w.note(pitch(STEPS[(m + 2) % 7], 4), 4, "half", 2, 1, stem="down", tie="start" if m % 2 else "stop")
    if staves > 1:
        w.out.write("      <backup>\n        <duration>8</duration>\n      </backup>\n")
        # Lower staff: two chords of 2 to 4 notes, one tied over the bar, a rest.
        for i, (dur, typ) in enumerate([(4, "half"), (2, "quarter")]):
            size = 2 + (m + i) % 3
            for k in range(size):
                w.note(pitch(STEPS[(m + i + 2 * k) % 7], 2 + k // 2), dur, typ, 5, 2, chord=k > 0, stem="down",
                       tie=("start" if m % 2 else "stop") if i == 0 and k == 0 else None)
        w.note(None, 2, "quarter", 5, 2, rest=True)
    w.out.write("    </measure>\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--staves", type=int, required=True)
    ap.add_argument("--measures", type=int)
    ap.add_argument("--megabytes", type=float)
    ap.add_argument("out")
    a = ap.parse_args()
    parts = [2] * (a.staves // 2) + ([1] if a.staves % 2 else [])
    if a.measures is None:
        # About 3.3 KB per staff per measure; write, then trim by measuring once.
        per = 3500 * a.staves
        a.measures = max(2, int(a.megabytes * 1e6 / per))
        a.measures += a.measures % 2  # ties over the bar pair up
    with open(a.out, "w", encoding="utf-8", newline="\n") as f:
        f.write('<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n'
                '<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD MusicXML 4.0 Partwise//EN" '
                '"http://www.musicxml.org/dtds/partwise.dtd">\n<score-partwise version="4.0">\n  <part-list>\n')
        for p in range(len(parts)):
            f.write(f'    <score-part id="P{p + 1}">\n      <part-name>Piano {p + 1}</part-name>\n    </score-part>\n')
        f.write("  </part-list>\n")
        w = Writer(f)
        for p, n in enumerate(parts):
            f.write(f'  <part id="P{p + 1}">\n')
            for m in range(1, a.measures + 1):
                measure(w, m, n, p)
            f.write("  </part>\n")
        f.write("</score-partwise>\n")


main()
