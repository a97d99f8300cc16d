#!/usr/bin/env python3
"""TileEqualizer beside OpenCV's CLAHE on the same 2048 x 2048 16-bit image, tile grid, clip limit and
bins, timed in turn run by run, on all the CPUs each and then on one thread each.

usage: clahe_vs_opencv.py path/to/tileequalizer_bench [runs]
OpenCV and numpy come from Debian's python3-opencv and python3-numpy (the system's python3).

Equal bins: TileEqualizer spreads 256 bins over the image's own [min, max]; OpenCV's CLAHE of a
16-bit image would take 65,536 bins of one value each, so OpenCV is given the 8-bit image of the
same 256 bins (each pixel's bin number) and makes its 256-bin tiles of the same pixels. Where the
outputs still differ by design: the clipped excess is spread in a different order, the blend is
integer arithmetic with truncation here and floating point there, and remainders at the right and
bottom (none at 2048 / 8) keep their values here.

Both sides are timed warm: OpenCV's CLAHE object applies in this long-lived process, and the bench
program runs the filter once untimed before its timed run, as the viewer's filter has run before.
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


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def run_ours(command, cpus):
    """One run of the bench program on the given CPUs: its wall and CPU milliseconds."""
    report = subprocess.run(command, check=True, capture_output=True, text=True,
                            preexec_fn=lambda: os.sched_setaffinity(0, cpus)).stdout
    figures = dict(line.split() for line in report.splitlines())
    return float(figures["best_ms"]), float(figures["cpu_best_ms"])


def run_opencv(clahe, image):
    cpu_start = time.process_time()
    start = time.perf_counter()
    out = clahe.apply(image)
    return out, (time.perf_counter() - start) * 1000, (time.process_time() - cpu_start) * 1000


def main():
    bench = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    image = chest_like_image()
    # the same bins for OpenCV: each pixel's bin number as an 8-bit image
    low, high = int(image.min()), int(image.max())
    bin_size = 1 + (high - low) // BINS
    binned = ((image.astype(np.int64) - low) // bin_size).astype(np.uint8)
    everything = set(os.sched_getaffinity(0))
    one_cpu = {sorted(everything)[0]}
    print(f"image {SIZE}x{SIZE} 16-bit (12 bits used, {image.min()}..{image.max()}), grid {GRID}x{GRID}, "
          f"clip {CLIP}, {BINS} bins each ({bin_size} values a bin)")
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs; runs taken in turn, {runs} each")
    with tempfile.TemporaryDirectory() as folder:
        src = os.path.join(folder, "in.raw")
        dst = os.path.join(folder, "out.raw")
        image.astype("<u2").tofile(src)
        command = [bench, src, str(SIZE), str(SIZE), str(GRID), str(GRID), str(BINS), str(CLIP), "1", dst]
        theirs = None
        # all the CPUs first: OpenCV's thread pool may shrink later, not grow
        for cpus, label in ((everything, f"{len(everything)} CPUs each"), (one_cpu, "one thread each")):
            # OpenCV takes as many threads as the CPUs the bench program may run on, on the same CPUs
            os.sched_setaffinity(0, cpus)
            cv2.setNumThreads(len(cpus))
            clahe = cv2.createCLAHE(clipLimit=CLIP, tileGridSize=(GRID, GRID))
            ours_wall, ours_cpu, their_wall, their_cpu = [], [], [], []
            for r in range(runs):
                for side in ((0, 1) if r % 2 == 0 else (1, 0)):
                    if side == 0:
                        wall, cpu = run_ours(command, cpus)
                        ours_wall.append(wall)
                        ours_cpu.append(cpu)
                    else:
                        theirs, wall, cpu = run_opencv(clahe, binned)
                        their_wall.append(wall)
                        their_cpu.append(cpu)
            os.sched_setaffinity(0, everything)
            print(f"{label}: TileEqualizer best {min(ours_wall):.2f} ms, median {median(ours_wall):.2f} ms, "
                  f"CPU median {median(ours_cpu):.2f} ms | OpenCV {cv2.__version__} CLAHE best {min(their_wall):.2f} ms, "
                  f"median {median(their_wall):.2f} ms, CPU median {median(their_cpu):.2f} ms | "
                  f"OpenCV / TileEqualizer, medians: {median(their_wall) / median(ours_wall):.2f}x wall, "
                  f"{median(their_cpu) / median(ours_cpu):.2f}x CPU")
        ours = np.fromfile(dst, dtype="<u2").reshape(SIZE, SIZE)

    theirs = low + theirs.astype(np.int64) * bin_size  # back onto the image's values
    diff = ours.astype(np.int64) - theirs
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
