#!/usr/bin/python3
"""The peer of the volume library's MPR bench: vtkImageReslice, nearest, one thread, on any plane.

Arguments: raw volume file (uint16, x fastest), columns rows slices, output columns rows, then
the plane in voxel index units: origin x y z, column step x y z, row step x y z. Nearest picks
the voxel whose index is the truncated position (as the plane does), so both sample the same
voxels. It serves the bench: for every line "nearest" read it times one reslice and prints
"nearest <ms>"; for "dump <file>" it writes the last output (uint16, row by row) to the file
and prints "dump 0".
"""
import sys
import time

import numpy
import vtk
from vtk.util import numpy_support

args = sys.argv[1:]
path = args[0]
nx, ny, nz, columns, rows = map(int, args[1:6])
origin = list(map(float, args[6:9]))
across = list(map(float, args[9:12]))
down = list(map(float, args[12:15]))

data = numpy.fromfile(path, dtype=numpy.uint16)
image = vtk.vtkImageData()
image.SetDimensions(nx, ny, nz)
image.SetSpacing(1, 1, 1)
image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(data, deep=0, array_type=vtk.VTK_UNSIGNED_SHORT))

normal = numpy.cross(across, down)
axes = vtk.vtkMatrix4x4()
for r in range(3):
    axes.SetElement(r, 0, across[r])
    axes.SetElement(r, 1, down[r])
    axes.SetElement(r, 2, normal[r])
    # nearest rounds: half a voxel back makes it the truncated index
    axes.SetElement(r, 3, origin[r] - 0.5)
reslice = vtk.vtkImageReslice()
reslice.SetInputData(image)
reslice.SetResliceAxes(axes)
reslice.SetOutputSpacing(1, 1, 1)
reslice.SetOutputOrigin(0, 0, 0)
reslice.SetOutputExtent(0, columns - 1, 0, rows - 1, 0, 0)
reslice.SetInterpolationModeToNearestNeighbor()
reslice.SetBackgroundLevel(0)
reslice.SetNumberOfThreads(1)
if hasattr(reslice, "SetEnableSMP"):
    reslice.SetEnableSMP(False)

print("ready", flush=True)
for request in sys.stdin:
    words = request.split()
    if words and words[0] == "nearest":
        reslice.Modified()
        started = time.perf_counter()
        reslice.Update()
        print("nearest", "%.3f" % ((time.perf_counter() - started) * 1000.0), flush=True)
    elif len(words) == 2 and words[0] == "dump":
        out = numpy_support.vtk_to_numpy(reslice.GetOutput().GetPointData().GetScalars())
        out.astype(numpy.uint16).tofile(words[1])
        print("dump 0", flush=True)
