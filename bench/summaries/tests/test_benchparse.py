"""The summaries' readers on saved outputs of short bench runs (samples/). No bench runs here:
  python3 -m unittest discover -s bench/summaries/tests
"""
import os
import subprocess
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
import benchparse as bp  # noqa: E402
import table  # noqa: E402


def sample(name):
    with open(os.path.join(here, 'samples', name)) as f:
        return f.read()


def runs(name):
    return bp.gb_runs(os.path.join(here, 'samples', name))


class Spreads(unittest.TestCase):
    def test_min_median_max_of_odd_even_and_no_values(self):
        for values, want in (([3, 1, 2], (1, 2, 3)), ([4, 1, 3, 2], (1, 2.5, 4)), ([5], (5, 5, 5)), ([], None)):
            self.assertEqual(bp.spread(values), want)


class GoogleBenchmark(unittest.TestCase):
    def test_ratios_pair_repetitions_and_skip_aggregates(self):
        r = runs('graycurves.json')
        fast = bp.gb_by_repetition(r, 'BM_Display12')
        slow = bp.gb_by_repetition(r, 'BM_Display12_dcmimgle')
        self.assertEqual(sorted(fast), [0, 1])  # the _mean, _median ... entries are not repetitions
        ratios = bp.gb_ratios(r, 'BM_Display12', 'BM_Display12_dcmimgle')
        self.assertEqual(ratios, [slow[0] / fast[0], slow[1] / fast[1]])
        self.assertTrue(all(1 < x < 2 for x in ratios), ratios)

    def test_a_name_is_exact_or_the_one_it_starts(self):
        r = runs('volume.json')
        self.assertEqual(bp.gb_name(r, 'BM_GenerateMPRNearest_OverVtk'),
                         'BM_GenerateMPRNearest_OverVtk/min_time:2.000/min_warmup_time:0.300')
        d = runs('display.json')
        with self.assertRaisesRegex(KeyError, 'ambiguous'):
            bp.gb_name(d, 'BM_Korvia_Drag_CR2500x3000_Into1000x1200')
        with self.assertRaisesRegex(KeyError, 'not found'):
            bp.gb_name(d, 'BM_Nothing')

    def test_counters_by_benchmark(self):
        found = bp.gb_counter(runs('volume.json'), 'vtk_over_plane')
        self.assertEqual(list(found), ['BM_GenerateMPRNearest_OverVtk/min_time:2.000/min_warmup_time:0.300'])
        self.assertEqual(len(found[list(found)[0]]), 2)

    def test_codec_counters_per_peer_case(self):
        found = bp.codec_counters(runs('codec.json'))
        self.assertIn(('Decode/RLE/CT512x16/gdcm', 'ours_vs_gdcm'), found)
        self.assertIn(('Decode/RLE/CT512x16/dcmtk', 'ours_vs_dcmtk_per_cpu'), found)
        self.assertFalse([k for k in found if k[0] == 'Decode/RLE/CT512x16'])  # our own case has none
        self.assertEqual([round(v, 3) for v in found[('Decode/RLE/CT512x16/dcmtk', 'ours_vs_dcmtk')]], [2.655, 2.212])


class Printed(unittest.TestCase):
    def test_services_rounds_pair_ours_with_the_column_and_skip_failures(self):
        found = bp.svc_ratios(sample('receive16.log'), 'floor + header')
        self.assertEqual(list(found), [('floor + header parse + index', 'store_sender', 16)])
        self.assertEqual([round(x, 3) for x in found[list(found)[0]]], [round(298 / 460, 3)])  # round 2 failed
        small = bp.svc_ratios(sample('small.log'), 'dcmtk storescp')
        self.assertEqual({k[1]: [round(x, 3) for x in v] for k, v in small.items()},
                         {'storescu': [round(1093 / 1598, 3)], 'store_sender': [round(2298 / 1803, 3)]})
        self.assertEqual(len(bp.svc_ratios(sample('small.log'), 'floor')), 6)  # three floors, two senders

    def test_find_the_dcmqrscp_rows(self):
        self.assertEqual(bp.find_ratios(sample('find.log')), [(1.072, 1.287, 1.828), (1.1, 1.584, 2.666)])

    def test_open_and_scroll_by_round(self):
        rounds = bp.open_rounds(sample('openscroll.log'))
        self.assertEqual(rounds, {1: {'on': (913, 1, 147.1), 'off': (583, 5, 158.0), 'aeskulap': (813, 164.8)}})
        f = bp.open_figures(rounds)
        self.assertEqual(f['open x'], [813 / 913, 813 / 583])
        self.assertEqual(f['open x, no waits'], [813 / 912, 813 / 578])
        self.assertEqual(f['scroll x'], [147.1 / 164.8])

    def test_startup_rounds_of_both(self):
        self.assertEqual(bp.startup_rounds(sample('startup.log')), ({1: 376}, {1: 176}))

    def test_studies_growth_and_files(self):
        self.assertEqual(bp.studies_rounds(sample('studies.log')),
                         {'SM': {'first': (2.58, 2.90, 3.47), 'whole': (2.54, 2.85, 3.41)}})
        self.assertEqual(bp.growth(sample('growth.log')), {'sqlite': (1.18, 0.90, 1.18, 0.90)})
        files = bp.file_rows(sample('files.log'))
        self.assertEqual(len(files), 8)
        self.assertEqual(files[('CT82', 'this', 'header read/dcmtk')], (4.45, 5.21, 7.68))
        self.assertEqual(files[('CT25', 'this', 'full read/bare kept')], (0.82, 0.88, 1.09))

    def test_rows_run_several_times_give_one_figure_a_run(self):
        self.assertEqual(bp.disc(sample('disc.log')),
                         {'DICOMDIR dcmmkdir/ours': [7.41, 6.90], 'conversion dcmtk/ours': [4.31, 4.31],
                          'ISO MB/s': [213, 213]})
        self.assertEqual(bp.envelope(sample('envelope.log')), {1024: [1.13, 1.13], 1 << 20: [3.25, 3.25],
                                                                8 << 20: [4.22, 3.98]})
        self.assertEqual(bp.clahe(sample('clahe.log'))['one thread each'], [2.17, 2.05])
        r = bp.render3d(sample('render3d.log'))
        self.assertEqual({k: [round(x, 3) for x in v] for k, v in r.items()},
                         {'composite': [round(165.42 / 71.36, 3)], 'mip': [round(383.08 / 64.22, 3)]})


class Table(unittest.TestCase):
    def test_one_line_per_figure_with_load_and_seconds(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ('small.log', 'graycurves.json', 'growth.log'):
                with open(os.path.join(folder, name), 'w') as f:
                    f.write(sample(name))
            with open(os.path.join(folder, 'rows.tsv'), 'w') as f:
                f.write('row\tlane\tcores\tstarted\tseconds\tload_before\tload_after\tstatus\n'
                        'small\tS\t0-5\t2026-01-01T00:00:00Z\t9.1\t1.00 2.00 3.00\t4.00 5.00 6.00\t0\n'
                        'graycurves\tA\t6\t2026-01-01T00:00:00Z\t3.0\t1.50 1 1\t2.50 1 1\t0\n'
                        'growth\tG\t12-14\t2026-01-01T00:00:00Z\t7.0\t1 1 1\t1 1 1\t3\n'
                        'studies\tG\t12\t2026-01-01T00:00:00Z\t1.0\t1 1 1\t1 1 1\t1\n')
            done = subprocess.run([sys.executable, os.path.join(os.path.dirname(here), 'table.py'), folder],
                                  capture_output=True, text=True, check=True)
        lines = done.stdout.splitlines()[1:]
        self.assertEqual([line.split()[0] for line in lines],
                         ['small', 'small'] + ['graycurves'] * 4 + ['studies', 'growth', 'growth'])
        self.assertIn('1.27 / 1.27 / 1.27', lines[1])
        self.assertIn('1.00 -> 4.00', lines[0])
        self.assertTrue(lines[0].rstrip().endswith('9.1'))
        self.assertIn('no figure in studies.log', lines[6])
        self.assertIn('(exit 1)', lines[6])
        self.assertIn('- / 1.18 / -', lines[7])
        self.assertIn('(exit 3)', lines[7])
        self.assertEqual(sorted(table.FIGURES), sorted(table.ROWS))


if __name__ == '__main__':
    unittest.main()
