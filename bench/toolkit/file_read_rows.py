#!/usr/bin/env python3
# The file bench's read rows for several corpora in one run: each round runs dicora_file_bench on
# every corpus, with this build's toolkit and (with --baseline-lib) another build's libDicoraCore.so
# in turned order, and prints per corpus and side the full read over the bare reads kept in a buffer,
# the header read over its floor, both over dcmtk, and the header read fed from memory, each as
# min / median / max of the repetitions' ratios (one repetition's cases are timed together).
#   file_read_rows.py [--bench BIN] [--baseline-lib DIR] [--rounds N] [--cpu C] CORPUS_DIR...
#   (make_ct_series.py --short ct25 and make_ct_series.py ct82 write the two corpora)
# Before the rounds every corpus is put in one state: written back, dropped from the page cache and
# read once, as a file read from disk leaves it. Just written, a file may sit in one large page-cache
# folio or in 4 KiB pages, by how fragmented memory was then; the floor's 64 KiB read costs some 15%
# less from one folio, so the ratios moved with when and how the corpus was made.
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

CASES = ['FullRead/Blocks64K', 'FullRead/bare-64K-kept', 'FullRead/dcmtk', 'HeaderRead/Blocks64K',
         'HeaderRead/floor', 'HeaderRead/dcmtk', 'HeaderRead/memory']


def run(bench, library, corpus, cpu, out):
    env = dict(os.environ)
    if library:
        env['LD_LIBRARY_PATH'] = library
    files = sorted(os.path.join(corpus, f) for f in os.listdir(corpus) if f.endswith('.dcm'))
    pattern = '|'.join('^' + c + '/process' for c in CASES)
    done = subprocess.run(['taskset', '-c', cpu, bench, '--benchmark_filter=' + pattern, '--benchmark_repetitions=5',
                    '--benchmark_enable_random_interleaving=true', '--benchmark_out=' + out,
                    '--benchmark_out_format=json'] + files, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit('dicora_file_bench failed on %s:\n%s' % (corpus, done.stderr))
    with open(out) as f:
        runs = json.load(f)['benchmarks']
    # nanoseconds a file, repetition by repetition
    times = {}
    for b in runs:
        if b.get('run_type') == 'iteration':
            times.setdefault(b['run_name'].split('/process_time')[0], []).append(1e9 / b['items_per_second'])
    return times


def settle(corpus):
    files = sorted(os.path.join(corpus, f) for f in os.listdir(corpus) if f.endswith('.dcm'))
    for path in files:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)
    for path in files:
        with open(path, 'rb') as f:
            while f.read(1 << 20):
                pass


def spread(values):
    values = sorted(values)
    return '%.2f / %.2f / %.2f' % (values[0], statistics.median(values), values[-1])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument('--bench', default=os.path.join(here, 'dicora_file_bench'))
    parser.add_argument('--baseline-lib', help='folder holding another build\'s libDicoraCore.so')
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--cpu', default='5')
    parser.add_argument('corpora', nargs='+')
    args = parser.parse_args()
    sides = [('this', None)] + ([('baseline', args.baseline_lib)] if args.baseline_lib else [])
    for corpus in args.corpora:
        settle(corpus)
    times = {}
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, 'out.json')
        for r in range(args.rounds):
            for name, library in (sides if r % 2 == 0 else sides[::-1]):
                for corpus in args.corpora:
                    for case, t in run(args.bench, library, corpus, args.cpu, out).items():
                        times.setdefault((name, corpus, case), []).extend(t)
    print('load (1, 5, 15 min): %.1f %.1f %.1f' % os.getloadavg())
    for corpus in args.corpora:
        for name, _ in sides:
            t = lambda case: times[(name, corpus, case)]
            # speed of a over b: b's time over a's, repetition by repetition
            over = lambda a, b: [y / x for x, y in zip(t(a), t(b))]
            print('%s, %s: ns a file (median): full read %.0f, bare kept %.0f, header %.0f, floor %.0f, from memory %.0f'
                  % (corpus, name, *(statistics.median(t(c)) for c in CASES[:2] + CASES[3:5] + CASES[6:])))
            print('  full read over bare-64K-kept %s; over dcmtk %s'
                  % (spread(over(CASES[0], CASES[1])), spread(over(CASES[0], CASES[2]))))
            print('  header read over its floor %s; over dcmtk %s'
                  % (spread(over(CASES[3], CASES[4])), spread(over(CASES[3], CASES[5]))))
        if args.baseline_lib:
            print('  header from memory, baseline time over this build: %s'
                  % spread([b / a for a, b in zip(times[('this', corpus, CASES[6])],
                                                   times[('baseline', corpus, CASES[6])])]))
    return 0


if __name__ == '__main__':
    sys.exit(main())
