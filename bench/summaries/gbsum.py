#!/usr/bin/env python3
"""Google Benchmark JSON (--benchmark_out=... --benchmark_out_format=json), repetition by repetition.

  gbsum.py FILE.json FAST SLOW [FAST SLOW ...]   SLOW's time over FAST's (how many times as fast
                                                 FAST is), min / median / max over the repetitions
  gbsum.py FILE.json --counter NAME [REGEX]      a counter's min / median / max for each benchmark
                                                 that has it (whose name matches REGEX)
  gbsum.py FILE.json --list                      the benchmarks' names
A name is a benchmark's run name, or its start when one name goes on from it with '/'. Repetitions
of the same index are paired (with --benchmark_enable_random_interleaving each pair ran in the same
shuffled pass over the cases).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchparse import fmt, gb_counter, gb_names, gb_ratios, gb_runs, spread  # noqa: E402


def main(argv):
    if len(argv) < 2 or argv[1] in ('-h', '--help'):
        print(__doc__.strip())
        return 2
    runs = gb_runs(argv[1])
    rest = argv[2:]
    if rest == ['--list']:
        print('\n'.join(gb_names(runs)))
        return 0
    if rest[:1] == ['--counter'] and len(rest) in (2, 3):
        found = gb_counter(runs, rest[1], rest[2] if len(rest) == 3 else None)
        if not found:
            print('no benchmark has the counter %s' % rest[1], file=sys.stderr)
            return 1
        for name, values in found.items():
            print('%-70s %s: %s  (%d)' % (name, rest[1], fmt(spread(values), 3), len(values)))
        return 0
    if not rest or len(rest) % 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    status = 0
    for fast, slow in zip(rest[::2], rest[1::2]):
        try:
            ratios = gb_ratios(runs, fast, slow)
        except KeyError as e:
            print(e.args[0], file=sys.stderr)
            status = 1
            continue
        print('%s over %s, time a repetition: %s  (%d)' % (slow, fast, fmt(spread(ratios), 3), len(ratios)))
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv))
