#!/usr/bin/python3
"""The peer of the MPR bench: vtkImageReslice on the same volume, plane and interpolation.

Arguments: raw volume file (uint16, x fastest), columns rows slices, pixel spacing, slice spacing,
start x y, direction x y, output columns rows, row spacing, runs, threads.
Prints one line per interpolation: "<name> <median ms>". With 0 runs it serves the bench instead:
for every line "nearest" or "linear" read it times one reslice and prints "<name> <ms>", so that
the two sides can take turns under the same load.
"""
import statistics
import sys
import time

import numpy
import vtk
from vtk.util import numpy_support

(path, nx, ny, nz, pixel, gap, x0, y0, ux, uy, columns, rows, step, runs, threads) = sys.argv[1:]
nx, ny, nz, columns, rows, runs, threads = map(int, (nx, ny, nz, columns, rows, runs, threads))
pixel, gap, x0, y0, ux, uy, step = map(float, (pixel, gap, x0, y0, ux, uy, step))

data = numpy.fromfile(path, dtype=numpy.uint16)
image = vtk.vtkImageData()
image.SetDimensions(nx, ny, nz)
image.SetSpacing(pixel, pixel, gap)
image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(data, deep=0, array_type=vtk.VTK_UNSIGNED_SHORT))



def make(mode):
    reslice = vtk.vtkImageReslice()
    reslice.SetInputData(image)
    # output x runs along the line, output y down the stack
    reslice.SetResliceAxesDirectionCosines(ux, uy, 0, 0, 0, 1, uy, -ux, 0)
    reslice.SetResliceAxesOrigin(x0 * pixel, y0 * pixel, 0)
    reslice.SetOutputSpacing(pixel, step, 1)
    reslice.SetOutputOrigin(0, 0, 0)
    reslice.SetOutputExtent(0, columns - 1, 0, rows - 1, 0, 0)
    reslice.SetInterpolationMode(mode)
    reslice.SetNumberOfThreads(threads)
    if hasattr(reslice, "SetEnableSMP"):
        reslice.SetEnableSMP(False)
    return reslice


def once(reslice):
    reslice.Modified()
    started = time.perf_counter()
    reslice.Update()
    return (time.perf_counter() - started) * 1000.0


reslices = {"nearest": make(0), "linear": make(1)}
if runs == 0:
    print("ready", flush=True)
    for request in sys.stdin:
        name = request.strip()
        if name in reslices:
            print(name, "%.3f" % once(reslices[name]), flush=True)
    sys.exit(0)
for name, reslice in reslices.items():
    print(name, "%.3f" % statistics.median([once(reslice) for _ in range(runs)]))
