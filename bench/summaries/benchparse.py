"""Readers of the bench programs' outputs, shared by the summaries and the table.

Each reader takes what a bench printed (text) or wrote (Google Benchmark JSON) and gives plain
figures; `spread` turns a list into (min, median, max). Nothing here runs a bench.
"""
import json
import re
import statistics


def spread(values):
    """(min, median, max) of values, or None when there are none."""
    values = sorted(values)
    if not values:
        return None
    return values[0], statistics.median(values), values[-1]


def fmt(triple, digits=2):
    if triple is None:
        return 'no figure'
    return ' / '.join('-' if v is None else '%.*f' % (digits, v) for v in triple)


# ---- Google Benchmark JSON (--benchmark_out_format=json)

_NS = {'ns': 1.0, 'us': 1e3, 'ms': 1e6, 's': 1e9}


def gb_runs(path_or_data):
    """The repetitions (run_type 'iteration') of a JSON output: a list of dicts, real_ns added."""
    if isinstance(path_or_data, (str, bytes)) and not str(path_or_data).lstrip().startswith('{'):
        with open(path_or_data) as f:
            data = json.load(f)
    elif isinstance(path_or_data, dict):
        data = path_or_data
    else:
        data = json.loads(path_or_data)
    runs = []
    for b in data.get('benchmarks', []):
        if b.get('run_type', 'iteration') != 'iteration' or b.get('error_occurred'):
            continue
        b = dict(b)
        b['real_ns'] = b['real_time'] * _NS.get(b.get('time_unit', 'ns'), 1.0)
        runs.append(b)
    return runs


def gb_names(runs):
    seen = []
    for b in runs:
        if b['run_name'] not in seen:
            seen.append(b['run_name'])
    return seen


def gb_name(runs, wanted):
    """The one run name that is `wanted`, or that starts with it and a '/' (Google Benchmark adds
    '/min_time:...' and the like); an error naming the candidates otherwise."""
    names = gb_names(runs)
    if wanted in names:
        return wanted
    near = [n for n in names if n.startswith(wanted + '/')]
    if len(near) == 1:
        return near[0]
    raise KeyError('%s: %s among %s' % (wanted, 'ambiguous' if near else 'not found', ', '.join(near or names)))


def gb_by_repetition(runs, name, key='real_ns'):
    """{repetition_index: value} of one benchmark."""
    name = gb_name(runs, name)
    return {b.get('repetition_index', i): b[key] for i, b in enumerate(r for r in runs if r['run_name'] == name)
            if key in b}


def gb_ratios(runs, fast, slow):
    """The time of `slow` over that of `fast`, repetition by repetition (how many times as fast
    `fast` is): repetitions of the same index are paired."""
    a, b = gb_by_repetition(runs, fast), gb_by_repetition(runs, slow)
    return [b[i] / a[i] for i in sorted(set(a) & set(b)) if a[i] > 0]


def gb_counter(runs, counter, name_pattern=None):
    """{run name: [the counter's value in each repetition]} for the benchmarks that have it."""
    found = {}
    for b in runs:
        if counter in b and (name_pattern is None or re.search(name_pattern, b['run_name'])):
            found.setdefault(b['run_name'], []).append(b[counter])
    return found


def codec_counters(runs):
    """{(run name, counter): [values]} of the codec bench's ours_vs_<peer> counters (wall and
    _per_cpu), in the order the cases come."""
    found = {}
    for b in runs:
        for key, value in b.items():
            if re.fullmatch(r'ours_vs_\w+', key):
                found.setdefault((b['run_name'], key), []).append(value)
    return found


# ---- services_bench

_SVC_ROUND = re.compile(r'^\s*round (\d+)\s+(\S+)\s+(\d+) assoc\s+(.+?)\s+(?:(\d+) images/s|FAILED)')
OURS = 'Korvia ImageReceiver (indexed)'


def svc_rounds(text):
    """The round lines: (round, sender, associations, server, images/s or None when it failed)."""
    rows = []
    for line in text.splitlines():
        m = _SVC_ROUND.match(line)
        if m:
            rows.append((int(m.group(1)), m.group(2), int(m.group(3)), m.group(4).rstrip(),
                         float(m.group(5)) if m.group(5) else None))
    return rows


def svc_ratios(text, column, ours=OURS):
    """Our receiver's images/s over those of each server whose name holds `column`, round by round
    (the same round, sender and associations): {(server, sender, associations): [ratios]}."""
    rows = svc_rounds(text)
    mine = {(r, s, a): rate for r, s, a, server, rate in rows if server == ours and rate}
    found = {}
    for r, s, a, server, rate in rows:
        if column in server and server != ours and rate and (r, s, a) in mine:
            found.setdefault((server, s, a), []).append(mine[(r, s, a)] / rate)
    return found


# ---- studyservices_bench --only find

_TRIPLE = r'([\d.]+)\s+([\d.]+)\s+([\d.]+)'


def find_ratios(text):
    """The dcmqrscp row's 'ratio findscu / ours, round by round' (min, median, max): the first is
    findscu timed on its connection, the second ('formerly') with its start taken off."""
    return [tuple(float(v) for v in m.groups())
            for m in re.finditer(r'ratio findscu / ours, round by round\s+' + _TRIPLE + r'\s*x', text)]


# ---- viewer_open_scroll_bench

_KV_OPEN = re.compile(r'^korvia, round (\d+), preloader (on|off): start to the first image ([\d.]+) ms '
                      r'\(the bench\'s own waits in it ([\d.]+) ms\).*?: ([\d.]+) images/s')
_AE_OPEN = re.compile(r'^aeskulap, round (\d+): bare start-up ([\d.]+) ms; start with the files to the first image '
                      r'([\d.]+) ms.*?: ([\d.]+) images/s')
_BASE_OPEN = re.compile(r'^baseline .*, round (\d+): start to the first image ([\d.]+) ms; scrolled ([\d.]+) images/s')


def open_rounds(text):
    """{round: {'on': (open ms, waits ms, images/s), 'off': ..., 'aeskulap': (open ms, images/s),
    'baseline': (open ms, images/s)}} from the per-round lines."""
    rounds = {}
    for line in text.splitlines():
        m = _KV_OPEN.match(line)
        if m:
            rounds.setdefault(int(m.group(1)), {})[m.group(2)] = tuple(float(v) for v in m.group(3, 4, 5))
            continue
        m = _AE_OPEN.match(line)
        if m:
            rounds.setdefault(int(m.group(1)), {})['aeskulap'] = (float(m.group(3)), float(m.group(4)))
            continue
        m = _BASE_OPEN.match(line)
        if m:
            rounds.setdefault(int(m.group(1)), {})['baseline'] = (float(m.group(2)), float(m.group(3)))
    return rounds


def open_figures(rounds):
    """Lists over the rounds: korvia's opens (both preloader settings, as the bench's medians take
    them), aeskulap's, aeskulap's open over each korvia open of its round (with and without the
    bench's waits), scroll images/s with the preloader, and that over aeskulap's."""
    f = {k: [] for k in ('korvia ms', 'aeskulap ms', 'open x', 'open x, no waits', 'scroll images/s',
                         'scroll x', 'baseline ms', 'baseline scroll images/s')}
    for r in sorted(rounds):
        got = rounds[r]
        ae = got.get('aeskulap')
        if ae:
            f['aeskulap ms'].append(ae[0])
        for side in ('on', 'off'):
            if side not in got:
                continue
            ms, waits, _ = got[side]
            f['korvia ms'].append(ms)
            if ae and ms > 0:
                f['open x'].append(ae[0] / ms)
                if ms - waits > 0:
                    f['open x, no waits'].append(ae[0] / (ms - waits))
        if 'on' in got:
            f['scroll images/s'].append(got['on'][2])
            if ae and ae[1] > 0:
                f['scroll x'].append(got['on'][2] / ae[1])
        if 'baseline' in got:
            f['baseline ms'].append(got['baseline'][0])
            f['baseline scroll images/s'].append(got['baseline'][1])
    return f


# ---- viewer_startup_bench

def startup_rounds(text):
    """(korvia ms by round, aeskulap ms by round)."""
    kv = {int(r): float(ms) for r, ms in re.findall(r'^korvia, round (\d+): ([\d.]+) ms, CPU', text, re.M)}
    ae = {int(r): float(ms) for r, ms in re.findall(r'^aeskulap, round (\d+): ([\d.]+) ms from spawn', text, re.M)}
    return kv, ae


# ---- viewer_studies_bench

def studies_rounds(text):
    """{prefix: {'first': (min, median, max), 'whole': (min, median, max)}}: korvia's over the bare
    SELECT, round by round, as the bench prints them."""
    found, prefix = {}, None
    for line in text.splitlines():
        m = re.match(r'^(\S+)\s+\d+\s+[\d.]+\s+[\d.]+\s+[\d.]+x / ', line)
        if m:
            prefix = m.group(1)
        m = re.search(r'rounds min/median/max: first ' + _TRIPLE.replace(r'\s+', ' / ') + r' x, whole '
                      + _TRIPLE.replace(r'\s+', ' / ') + ' x', line)
        if m:
            v = [float(x) for x in m.groups()]
            found[prefix or ''] = {'first': tuple(v[:3]), 'whole': tuple(v[3:])}
    return found


# ---- studyindex_bench --growth

def growth(text):
    """{kind: (rate over the fresh indexes', CPU over theirs, rate over the last tenth, CPU there)}."""
    found, kind = {}, ''
    for line in text.splitlines():
        m = re.match(r'^grown index: (\S+)', line)
        if m:
            kind = m.group(1)
        m = re.search(r"rate ([\d.]+) of the fresh ones', CPU ([\d.]+); over the last tenth: rate ([\d.]+), "
                      r"CPU ([\d.]+)", line)
        if m:
            found[kind] = tuple(float(v) for v in m.groups())
    return found


# ---- the rows run several times (a '=== run i of n' line before each run)

def clahe(text):
    """{label: [OpenCV's median wall time over TileEqualizer's, one a run]} ('one thread each',
    'N CPUs each')."""
    found = {}
    for label, x in re.findall(r'^(.+?): TileEqualizer best .*OpenCV / TileEqualizer, medians: ([\d.]+)x wall',
                               text, re.M):
        found.setdefault(label, []).append(float(x))
    return found


def envelope(text):
    """{command size in bytes: [the peer's open time over ours (version 2.0), one a run]}."""
    found = {}
    for size, x in re.findall(r'^(\d+)\s+2\.0\s+(?:[\d.]+\s+){6}([\d.]+)x\s+[\d.]+x', text, re.M):
        found.setdefault(int(size), []).append(float(x))
    return found


def disc(text):
    """{figure: [one a run]}: dcmmkdir's time over the packager's, dcmtk's conversion over the
    packager's, the ISO image's MB/s."""
    found = {}
    for x in re.findall(r'dcmmkdir [\d.]+ s \(([\d.]+)x\)', text):
        found.setdefault('DICOMDIR dcmmkdir/ours', []).append(float(x))
    for x in re.findall(r'dcmtk in this process [\d.]+ ms/file(?: \(FAILED\))? \(([\d.]+)x\)', text):
        found.setdefault('conversion dcmtk/ours', []).append(float(x))
    for x in re.findall(r'^ISO image of \d+ MB: [\d.]+ s, ([\d.]+) MB/s', text, re.M):
        found.setdefault('ISO MB/s', []).append(float(x))
    return found


def render3d(text):
    """{'composite'|'mip': [VTK's frame time over DeepView's, one a round (one a run from a script
    without rounds)]}."""
    found = {}
    rows = re.findall(r'^\s+(\w+)\s+round \d+: DeepView\s+([\d.]+) ms, VTK FixedPoint\s+([\d.]+) ms', text, re.M)
    for name, ours, theirs in rows or re.findall(r'^(\w+)\s*: DeepView\s+([\d.]+) ms, VTK FixedPoint\s+([\d.]+) ms', text, re.M):
        if float(ours) > 0:
            found.setdefault(name, []).append(float(theirs) / float(ours))
    return found


# ---- file_read_rows.py

def file_rows(text):
    """{(corpus, side, figure): (min, median, max)} as file_read_rows.py prints them."""
    found, at = {}, None
    for line in text.splitlines():
        m = re.match(r'^(\S+), (\w+): ns a file', line)
        if m:
            at = m.groups()
            continue
        m = re.match(r'^\s+(full read over bare-64K-kept|header read over its floor) ([\d. /]+); over dcmtk ([\d. /]+)$',
                     line)
        if m and at:
            what = 'full read' if m.group(1).startswith('full') else 'header read'
            base = 'bare kept' if what == 'full read' else 'floor'
            for figure, triple in (('%s/%s' % (what, base), m.group(2)), ('%s/dcmtk' % what, m.group(3))):
                found[(at[0], at[1], figure)] = tuple(float(v) for v in triple.split(' / '))
    return found
