#!/usr/bin/env python3
"""services_bench's rounds: our receiver's images/s over a column's (a server whose name holds
COLUMN), round by round, and min / median / max.
  svcsum.py receive16.log 'floor + header'
  svcsum.py small.log 'dcmtk storescp'
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchparse import OURS, fmt, spread, svc_ratios, svc_rounds  # noqa: E402


def main(argv):
    if len(argv) != 3 or argv[1] in ('-h', '--help'):
        print(__doc__.strip())
        return 2
    with open(argv[1]) as f:
        text = f.read()
    column = argv[2]
    found = svc_ratios(text, column)
    if not found:
        servers = sorted({r[3] for r in svc_rounds(text)})
        print('no rounds of ours beside a server holding "%s"; servers: %s' % (column, '; '.join(servers)),
              file=sys.stderr)
        return 1
    failed = [r for r in svc_rounds(text) if r[4] is None]
    for (server, sender, assoc), ratios in found.items():
        print('%s over %s, %s, %d assoc, round by round: %s' % (OURS, server, sender, assoc,
                                                                ' '.join('%.3f' % r for r in ratios)))
        print('  min / median / max %s  (%d rounds)' % (fmt(spread(ratios), 3), len(ratios)))
    for r, sender, assoc, server, _ in failed:
        print('  round %d %s %d assoc: %s FAILED' % (r, sender, assoc, server))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
