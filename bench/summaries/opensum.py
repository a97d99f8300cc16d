#!/usr/bin/env python3
"""viewer_open_scroll_bench's rounds: korvia's and aeskulap's open from start (ms) and the ratio
(aeskulap's over korvia's, each korvia start beside its round's aeskulap: both preloader settings,
as the bench's own medians take them; and without the bench's waits), korvia's scroll with the
preloader in images/s and over aeskulap's; min / median / max of each.
  opensum.py openscroll.log
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchparse import fmt, open_figures, open_rounds, spread  # noqa: E402


def main(argv):
    if len(argv) != 2 or argv[1] in ('-h', '--help'):
        print(__doc__.strip())
        return 2
    with open(argv[1]) as f:
        rounds = open_rounds(f.read())
    if not rounds:
        print('no rounds in %s' % argv[1], file=sys.stderr)
        return 1
    print('%5s %13s %13s %11s %9s %9s %11s' % ('round', 'korvia on ms', 'korvia off ms', 'aeskulap ms', 'open x',
                                               'scroll/s', 'scroll x'))
    for r in sorted(rounds):
        got = rounds[r]
        on, off, ae = got.get('on'), got.get('off'), got.get('aeskulap')
        print('%5d %13s %13s %11s %9s %9s %11s' % (
            r, '%.0f' % on[0] if on else '-', '%.0f' % off[0] if off else '-', '%.0f' % ae[0] if ae else '-',
            '%.2f' % (ae[0] / on[0]) if ae and on and on[0] else '-', '%.1f' % on[2] if on else '-',
            '%.2f' % (on[2] / ae[1]) if on and ae and ae[1] else '-'))
    figures = open_figures(rounds)
    for name, values in figures.items():
        if values:
            print('%-26s %s  (%d)' % (name, fmt(spread(values), 2 if 'x' in name.split(',')[0] else 1), len(values)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
