#!/usr/bin/python3
"""The peer of the MPR bench: vtkImageReslice on the same volume, plane and interpolation.

Arguments: raw volume file (uint16, x fastest), columns rows slices, pixel spacing, slice spacing,
start x y, direction x y, output columns rows, row spacing, runs, threads.
Prints one line per interpolation: "<name> <median ms>".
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

for name, mode in (("nearest", 0), ("linear", 1)):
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
    times = []
    for _ in range(runs):
        reslice.Modified()
        started = time.perf_counter()
        reslice.Update()
        times.append((time.perf_counter() - started) * 1000.0)
    print(name, "%.3f" % statistics.median(times))
