#!/usr/bin/env python3
"""The codec bench's speeds beside its peers, from its JSON output (--benchmark_out=...):
each peer case's ours_vs_<peer> counters (our speed over the peer's, on the wall clock and per CPU
second), min / median / max over the repetitions.
  codecsum.py codec.json
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchparse import codec_counters, fmt, gb_runs, spread  # noqa: E402


def rows(runs):
    """[(case, peer, wall spread, per-CPU spread, repetitions)]."""
    found = codec_counters(runs)
    out = []
    for (case, counter), values in found.items():
        if counter.endswith('_per_cpu'):
            continue
        per_cpu = found.get((case, counter + '_per_cpu'), [])
        out.append((case, counter[len('ours_vs_'):], spread(values), spread(per_cpu), len(values)))
    return out


def main(argv):
    if len(argv) != 2 or argv[1] in ('-h', '--help'):
        print(__doc__.strip())
        return 2
    found = rows(gb_runs(argv[1]))
    if not found:
        print('no ours_vs_ counters in %s' % argv[1], file=sys.stderr)
        return 1
    print('%-44s %-9s %-22s %-22s %s' % ('case', 'peer', 'ours/peer wall', 'per CPU', 'reps'))
    for case, peer, wall, cpu, n in sorted(found):
        print('%-44s %-9s %-22s %-22s %d' % (case, peer, fmt(wall), fmt(cpu), n))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
