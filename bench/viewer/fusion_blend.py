#!/usr/bin/python3
"""The peer of the fusion bench: the same fused frame through VTK, one thread.

Arguments: CT raw file (uint16 512 x 512, 0.7 mm, origin 50 mm), PT raw file (uint16 128 x 128,
4 mm, origin 0), runs. Prints "fused <median ms>".
"""
import statistics
import sys
import time

import numpy
import vtk
from vtk.util import numpy_support

ct_path, pt_path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(1)


def image(path, n, spacing, origin):
    data = numpy.fromfile(path, dtype=numpy.uint16)
    i = vtk.vtkImageData()
    i.SetDimensions(n, n, 1)
    i.SetSpacing(spacing, spacing, 1)
    i.SetOrigin(origin, origin, 0)
    i.GetPointData().SetScalars(numpy_support.numpy_to_vtk(data, deep=1, array_type=vtk.VTK_UNSIGNED_SHORT))
    return i


ct = image(ct_path, 512, 0.7, 50.0)
pt = image(pt_path, 128, 4.0, 0.0)

# the PT on the CT's grid, cubic
reslice = vtk.vtkImageReslice()
reslice.SetInputData(pt)
reslice.SetOutputSpacing(0.7, 0.7, 1)
reslice.SetOutputOrigin(50.0, 50.0, 0)
reslice.SetOutputExtent(0, 511, 0, 511, 0, 0)
reslice.SetInterpolationModeToCubic()
reslice.SetNumberOfThreads(1)

grey = vtk.vtkImageMapToWindowLevelColors()
grey.SetInputData(ct)
grey.SetWindow(400)
grey.SetLevel(1064)
grey.SetOutputFormatToRGB()
grey.SetNumberOfThreads(1)

table = vtk.vtkLookupTable()
table.SetRange(500, 3500)
table.SetNumberOfTableValues(256)
for v in range(256):
    table.SetTableValue(v, min(1, 3 * v / 255), min(1, max(0, 3 * v - 255) / 255), min(1, max(0, 3 * v - 510) / 255), 1)
table.Build()
colour = vtk.vtkImageMapToColors()
colour.SetInputConnection(reslice.GetOutputPort())
colour.SetLookupTable(table)
colour.SetOutputFormatToRGB()
colour.SetNumberOfThreads(1)

blend = vtk.vtkImageBlend()
blend.AddInputConnection(grey.GetOutputPort())
blend.AddInputConnection(colour.GetOutputPort())
blend.SetOpacity(1, 0.5)
blend.SetNumberOfThreads(1)
for f in (reslice, grey, colour, blend):
    if hasattr(f, "SetEnableSMP"):
        f.SetEnableSMP(False)

times = []
for _ in range(runs):
    reslice.Modified()
    grey.Modified()
    started = time.perf_counter()
    blend.Update()
    times.append((time.perf_counter() - started) * 1000.0)
print("fused %.3f" % statistics.median(times))
