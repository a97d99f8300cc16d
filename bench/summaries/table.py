#!/usr/bin/env python3
"""One line per figure of each row in a BENCH_OUT folder of bench/run-benches.sh: row, figure,
min / median / max, the 1-minute load before and after the row, and the row's seconds (from
rows.tsv, the last run of each row). A figure the bench gives once shows '-' for min and max.
  table.py BENCH_OUT
"""
import csv
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchparse as bp  # noqa: E402

ROWS = ['receive16', 'small', 'find', 'graycurves', 'volume', 'display', 'clahe', 'codec', 'envelope', 'files', 'disc',
        'render3d', 'openscroll', 'startup', 'studies', 'studies2', 'growth']


def once(value):
    return None if value is None else (None, value, None)


def services(column, label):
    def figures(text, _):
        return [('ours/%s, %s %d assoc' % (label, sender, assoc), bp.spread(v))
                for (server, sender, assoc), v in bp.svc_ratios(text, column).items()]
    return figures


def find(text, _):
    labels = ['dcmqrscp: findscu/ours, its connection', 'dcmqrscp: findscu/ours, formerly']
    return list(zip(labels, bp.find_ratios(text)))


def pairs(*wanted):
    def figures(_, runs):
        out = []
        for label, fast, slow in wanted:
            try:
                out.append((label, bp.spread(bp.gb_ratios(runs, fast, slow))))
            except KeyError:
                out.append((label, None))
        return out
    return figures


def volume(_, runs):
    out = []
    for counter in ('plane_over_plain', 'vtk_over_plane'):
        for name, values in bp.gb_counter(runs, counter).items():
            out.append(('%s %s' % (name.split('/')[0].replace('BM_GenerateMPR', 'MPR'), counter), bp.spread(values)))
    return out


def codec(_, runs):
    found = bp.codec_counters(runs)
    return [('%s ours/%s' % (case, counter[len('ours_vs_'):]), bp.spread(v))
            for (case, counter), v in sorted(found.items()) if not counter.endswith('_per_cpu')]


def each(reader, label):
    def figures(text, _):
        return [(label(k), bp.spread(v)) for k, v in reader(text).items()]
    return figures


def files(text, _):
    return [('%s %s' % (corpus, figure), triple) for (corpus, side, figure), triple in bp.file_rows(text).items()
            if side == 'this']


def openscroll(text, _):
    f = bp.open_figures(bp.open_rounds(text))
    return [(name, bp.spread(f[name])) for name in ('open x', 'open x, no waits', 'korvia ms', 'aeskulap ms',
                                                   'scroll x', 'scroll images/s') if f[name]]


def startup(text, _):
    kv, ae = bp.startup_rounds(text)
    out = [('korvia start to the list ms', bp.spread(list(kv.values())))]
    if ae:
        out.append(('aeskulap start ms', bp.spread(list(ae.values()))))
    return out


def studies(text, _):
    out = []
    for prefix, got in bp.studies_rounds(text).items():
        out.append(('%s whole list/bare SELECT' % prefix, got['whole']))
        out.append(('%s first screenful/bare SELECT' % prefix, got['first']))
    return out


def growth(text, _):
    out = []
    for kind, (rate, cpu, last, last_cpu) in bp.growth(text).items():
        out.append(('%s rate grown/fresh' % kind, once(rate)))
        out.append(('%s rate grown/fresh, last tenth' % kind, once(last)))
    return out


FIGURES = {
    'receive16': services('floor + header', 'floor+index'),
    'small': services('dcmtk storescp', 'storescp'),
    'find': find,
    'graycurves': pairs(('Display12 dcmimgle/ours', 'BM_Display12', 'BM_Display12_dcmimgle'),
                        ('Display12u dcmimgle/ours', 'BM_Display12u', 'BM_Display12u_dcmimgle'),
                        ('Display16 dcmimgle/ours', 'BM_Display16', 'BM_Display16_dcmimgle'),
                        ('Display16u dcmimgle/ours', 'BM_Display16u', 'BM_Display16u_dcmimgle')),
    'volume': volume,
    'display': pairs(('CT512 window dcmimgle/ours', 'BM_Korvia_CT512_Into1024_RGB32_Bilinear',
                      'BM_Dcmimgle_CT512_Into1024_Bilinear'),
                     ('CR drag table dcmimgle/ours', 'BM_Korvia_Drag_CR2500x3000_Into1000x1200/0',
                      'BM_Dcmimgle_Drag_CR2500x3000_Into1000x1200'),
                     ('CR drag ramp dcmimgle/ours', 'BM_Korvia_Drag_CR2500x3000_Into1000x1200/1',
                      'BM_Dcmimgle_Drag_CR2500x3000_Into1000x1200')),
    'clahe': each(bp.clahe, lambda k: 'OpenCV/ours wall, %s' % k),
    'codec': codec,
    'envelope': each(bp.envelope, lambda k: 'open peer/ours, %s' % ('%d KB' % (k >> 10) if k < 1 << 20
                                                                     else '%d MB' % (k >> 20))),
    'files': files,
    'disc': each(bp.disc, lambda k: k),
    'render3d': each(bp.render3d, lambda k: '%s VTK/ours frame' % k),
    'openscroll': openscroll,
    'startup': startup,
    'studies': studies,
    'studies2': studies,
    'growth': growth,
}


def last_runs(folder):
    """{row: its last line of rows.tsv}."""
    found = {}
    path = os.path.join(folder, 'rows.tsv')
    if os.path.exists(path):
        with open(path) as f:
            for line in csv.DictReader(f, delimiter='\t'):
                found[line['row']] = line
    return found


def figures_of(folder, row):
    log, js = os.path.join(folder, row + '.log'), os.path.join(folder, row + '.json')
    text = open(log, errors='replace').read() if os.path.exists(log) else ''
    runs = bp.gb_runs(js) if os.path.exists(js) and os.path.getsize(js) else []
    return FIGURES[row](text, runs)


def main(argv):
    if len(argv) != 2 or argv[1] in ('-h', '--help'):
        print(__doc__.strip())
        return 2
    folder = argv[1]
    runs = last_runs(folder)
    if not runs:
        print('no rows.tsv in %s' % folder, file=sys.stderr)
        return 1
    print('%-10s %-52s %-24s %-16s %8s' % ('row', 'figure', 'min / median / max', 'load 1 min', 'seconds'))
    for row in [r for r in ROWS if r in runs] + sorted(set(runs) - set(ROWS)):
        run = runs[row]
        load = '%s -> %s' % (run['load_before'].split()[0], run['load_after'].split()[0])
        tail = '%-16s %8s%s' % (load, run['seconds'], '' if run['status'] == '0' else '  (exit %s)' % run['status'])
        try:
            got = figures_of(folder, row) if row in FIGURES else []
        except (OSError, ValueError) as e:
            got = [('unreadable: %s' % e, None)]
        if not got:
            got = [('no figure in %s.log' % row, None)]
        for label, triple in got:
            print('%-10s %-52s %-24s %s' % (row, label, bp.fmt(triple), tail))
    return 0


if __name__ == '__main__':
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a table piped into head ends quietly
    sys.exit(main(sys.argv))
