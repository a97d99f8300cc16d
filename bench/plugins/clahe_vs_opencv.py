#!/usr/bin/env python3
"""TileEqualizer beside OpenCV's CLAHE on the same 2048 x 2048 16-bit image, tile grid and clip limit.

usage: clahe_vs_opencv.py path/to/tileequalizer_bench [runs]
OpenCV comes from Debian's python3-opencv (apt-get install python3-opencv).

Where the outputs differ by design: TileEqualizer maps each region into the image's own [min, max] with
256 bins over that range (a clip limit of 2 is then 512 counts per bin); OpenCV maps 16-bit images onto
0..65535 with 65536 bins of one value each (the same clip limit is 2 counts per value). The clipped excess
is spread in a different order, the blend is integer arithmetic with truncation here and floating point
there, and remainders at the right and bottom (none at 2048 / 8) keep their values here.
"""
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

SIZE = 2048
GRID = 8
CLIP = 2.0
BINS = 256


def chest_like_image():
    """A smooth 12-bit field with two darker lobes, a bright band and noise (deterministic)."""
    rng = np.random.default_rng(53)
    y, x = np.mgrid[0:SIZE, 0:SIZE].astype(np.float64) / SIZE
    field = 1800 + 900 * np.sin(3.1 * x) * np.cos(2.3 * y)
    for cx in (0.32, 0.68):
        field -= 1100 * np.exp(-(((x - cx) / 0.14) ** 2 + ((y - 0.5) / 0.25) ** 2))
    field += 1500 * np.exp(-(((x - 0.5) / 0.05) ** 2))
    field += rng.normal(0, 60, field.shape)
    return np.clip(field, 0, 4095).astype(np.uint16)


def time_opencv(image, runs, threads):
    cv2.setNumThreads(threads)
    clahe = cv2.createCLAHE(clipLimit=CLIP, tileGridSize=(GRID, GRID))
    times, cpu = [], []
    out = None
    for _ in range(runs):
        cpu_start = time.process_time()
        start = time.perf_counter()
        out = clahe.apply(image)
        times.append((time.perf_counter() - start) * 1000)
        cpu.append((time.process_time() - cpu_start) * 1000)
    times.sort()
    cpu.sort()
    return out, times[0], times[len(times) // 2], cpu[len(cpu) // 2]


def main():
    bench = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    image = chest_like_image()
    with tempfile.TemporaryDirectory() as folder:
        src = os.path.join(folder, "in.raw")
        dst = os.path.join(folder, "out.raw")
        image.astype("<u2").tofile(src)
        command = [bench, src, str(SIZE), str(SIZE), str(GRID), str(GRID), str(BINS), str(CLIP), str(runs), dst]
        report = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        ours = np.fromfile(dst, dtype="<u2").reshape(SIZE, SIZE)
        # The filter takes as many threads as the CPUs it may run on: one CPU gives the one-thread figure.
        one_cpu = sorted(os.sched_getaffinity(0))[0]
        single = subprocess.run(command, check=True, capture_output=True, text=True,
                                preexec_fn=lambda: os.sched_setaffinity(0, {one_cpu})).stdout
    figures = dict(line.split() for line in report.splitlines())
    single_figures = dict(line.split() for line in single.splitlines())
    threads = min(len(os.sched_getaffinity(0)), 8)
    print(f"image {SIZE}x{SIZE} 16-bit (12 bits used, {image.min()}..{image.max()}), grid {GRID}x{GRID}, clip {CLIP}")
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs")
    print(f"TileEqualizer ({BINS} bins, one thread): best {float(single_figures['best_ms']):.2f} ms, "
          f"median {float(single_figures['median_ms']):.2f} ms, CPU median {float(single_figures['cpu_median_ms']):.2f} ms")
    print(f"TileEqualizer ({BINS} bins, {threads} threads): best {float(figures['best_ms']):.2f} ms, "
          f"median {float(figures['median_ms']):.2f} ms, CPU median {float(figures['cpu_median_ms']):.2f} ms")
    for threads in (1, 0):
        theirs, best, median, cpu = time_opencv(image, runs, threads if threads else -1)
        label = "one thread" if threads == 1 else f"{cv2.getNumThreads()} threads"
        print(f"OpenCV {cv2.__version__} CLAHE ({label}): best {best:.2f} ms, median {median:.2f} ms, "
              f"CPU median {cpu:.2f} ms")

    diff = ours.astype(np.int64) - theirs.astype(np.int64)
    print(f"output range: ours {ours.min()}..{ours.max()}, OpenCV {theirs.min()}..{theirs.max()}")
    print(f"mean absolute difference {np.abs(diff).mean():.1f}, largest {np.abs(diff).max()}")
    # Scaled to the same range, the two mappings are compared by their correlation.
    a = (ours - ours.mean()) / ours.std()
    b = (theirs - theirs.mean()) / theirs.std()
    print(f"correlation of the two outputs {float((a * b).mean()):.4f}")
    right = ours[:, -4:] == image[:, -4:]
    print(f"rightmost 4 columns kept by TileEqualizer: {right.all(axis=0).tolist()}")


if __name__ == "__main__":
    main()
