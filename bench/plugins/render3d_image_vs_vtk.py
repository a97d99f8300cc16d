#!/usr/bin/python3
"""DeepView's picture beside VTK's ray cast of the same view at equal sampling: the phantom of
render3d_device_bench, composite and maximum intensity, and how far the two pictures lie apart
in grey levels, with the time of a frame of each, in one run.

Usage: render3d_image_vs_vtk.py [path of render3d_device_bench [folder]]
With a folder, both pictures and their difference (x4) are left there as PGM files.
Needs python3-vtk9 and python3-numpy (Debian's /usr/bin/python3). Both sides get the same CPUs (this
process's) and as many threads: VTK's mapper is told, the OSMesa device is given LP_NUM_THREADS.

The shared view, taken from the device's own conventions:
- Projection: orthographic. At zoom 1 the 512-pixel picture spans 640 voxel widths of the 512-wide
  volume (0.8 pixels a voxel), centred on the volume; VTK gets a parallel camera of scale 320.
- Direction: the eye looks along +z, slice 0 nearest; voxel row 0 at the top, column 0 at the left.
  VTK's camera looks along +z with its view up -y, and its picture is turned top row first.
- Placement: the device's box runs from voxel edge to voxel edge (texels, clamped at the faces);
  VTK's bounds run from the first voxel centre to the last. The voxel centres are put at the same
  place; the half voxel along each face that only the device shows is where they may differ.
- Sampling: one plane a voxel through the depth (300 planes for 300 slices), against VTK's sample
  distance of 1 voxel with its opacity unit distance of 1, so no opacity correction on either side.
  The device's planes lie on voxel faces, VTK's samples start at the first slice's centre: half a
  voxel apart in depth.
- Classification: both interpolate the voxel value linearly, then look it up (post-classified). VTK
  gets the device's own 65,536-entry table as its transfer functions (grey and opacity, 8-bit steps).
  For maximum intensity the device keeps the largest table colour along the ray; VTK is given an
  opacity of 1 there, so it shows the colour of the largest value, which is the same for this
  rising table.
- Blending: the device blends back to front into an 8-bit frame buffer (rounding at each plane);
  VTK accumulates front to back in fixed point. The orientation cube in the device's bottom-right
  corner (85 x 85 pixels at 512) is left out of the comparison.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy
import vtk
from vtk.util import numpy_support

SIZE = 512
NX, NY, NZ = 512, 512, 300
CUBE = 85  # CubeLayout: min(width, height) / 6, within [50, 100]

here = os.path.dirname(os.path.abspath(__file__))
bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "render3d_device_bench")
cpus = len(os.sched_getaffinity(0))
keep = sys.argv[2] if len(sys.argv) > 2 else None


def write_pgm(path, levels):
    with open(path, "wb") as out:
        out.write(b"P5 %d %d 255\n" % (levels.shape[1], levels.shape[0]))
        out.write(numpy.clip(numpy.rint(levels), 0, 255).astype(numpy.uint8).tobytes())


def transfer(table, channel):
    """The points where one channel of the device's table bends, as (value, level 0..1)."""
    values = table[channel].astype(numpy.int64)
    bends = numpy.nonzero(numpy.diff(values, n=2))[0] + 1
    keep = sorted({0, 65535, *bends.tolist(), *(bends + 1).tolist()})
    return [(v, values[v] / 255.0) for v in keep if 0 <= v <= 65535]


def grey(picture_bgra):
    """Mean of R, G and B of 32-bit words, blue lowest."""
    b = picture_bgra & 255
    g = (picture_bgra >> 8) & 255
    r = (picture_bgra >> 16) & 255
    return (r + g + b) / 3.0


with tempfile.TemporaryDirectory() as folder:
    env = dict(os.environ, LP_NUM_THREADS=str(cpus))
    report = subprocess.run([bench, "--compare", folder], check=True, capture_output=True, text=True, env=env).stdout
    ours_ms = dict(line.split() for line in report.splitlines() if line.endswith(tuple("0123456789")) and "_ms" in line)
    volume = numpy.fromfile(os.path.join(folder, "phantom.raw"), dtype=numpy.uint16)
    pictures, tables = {}, {}
    for name in ("composite", "mip"):
        pictures[name] = numpy.fromfile(os.path.join(folder, f"ours_{name}.raw"), dtype="<u4").reshape(SIZE, SIZE)
        tables[name] = numpy.fromfile(os.path.join(folder, f"table_{name}.raw"), dtype=numpy.uint8).reshape(4, 65536)

image = vtk.vtkImageData()
image.SetDimensions(NX, NY, NZ)
image.SetSpacing(1, 1, 1)
image.SetOrigin(0, 0, 0)
image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(volume, deep=0, array_type=vtk.VTK_UNSIGNED_SHORT))

print(f"phantom {NX} x {NY} x {NZ}, picture {SIZE} x {SIZE}, {cpus} CPUs and threads each, "
      f"load average {os.getloadavg()[0]:.2f}")
mask = numpy.ones((SIZE, SIZE), dtype=bool)
mask[SIZE - CUBE:, SIZE - CUBE:] = False
for name, blend in (("composite", 0), ("mip", 1)):
    table = tables[name]
    colour = vtk.vtkColorTransferFunction()
    for value, level in transfer(table, 0):
        colour.AddRGBPoint(value, level, level, level)
    opacity = vtk.vtkPiecewiseFunction()
    if blend == 0:
        for value, level in transfer(table, 3):
            opacity.AddPoint(value, level)
    else:
        opacity.AddPoint(0, 1.0)
        opacity.AddPoint(65535, 1.0)
    prop = vtk.vtkVolumeProperty()
    prop.SetColor(colour)
    prop.SetScalarOpacity(opacity)
    prop.SetScalarOpacityUnitDistance(1.0)
    prop.SetInterpolationTypeToLinear()
    prop.ShadeOff()
    mapper = vtk.vtkFixedPointVolumeRayCastMapper()
    mapper.SetInputData(image)
    mapper.SetBlendMode(blend)
    mapper.SetAutoAdjustSampleDistances(0)
    mapper.SetImageSampleDistance(1.0)
    mapper.SetSampleDistance(1.0)
    mapper.SetNumberOfThreads(cpus)
    actor = vtk.vtkVolume()
    actor.SetMapper(mapper)
    actor.SetProperty(prop)
    renderer = vtk.vtkRenderer()
    renderer.SetBackground(0, 0, 0)
    renderer.AddVolume(actor)
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(SIZE, SIZE)
    window.AddRenderer(renderer)
    camera = renderer.GetActiveCamera()
    centre = ((NX - 1) / 2.0, (NY - 1) / 2.0, (NZ - 1) / 2.0)
    camera.ParallelProjectionOn()
    camera.SetFocalPoint(*centre)
    camera.SetPosition(centre[0], centre[1], centre[2] - 1000.0)
    camera.SetViewUp(0, -1, 0)
    camera.SetParallelScale(SIZE / 0.8 / 2.0)
    renderer.ResetCameraClippingRange()
    window.Render()
    times = []
    for frame in range(16):
        started = time.perf_counter()
        window.Render()
        times.append((time.perf_counter() - started) * 1000.0)
    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.SetInputBufferTypeToRGB()
    grab.ReadFrontBufferOff()
    grab.Update()
    rgb = numpy_support.vtk_to_numpy(grab.GetOutput().GetPointData().GetScalars()).reshape(SIZE, SIZE, 3)
    theirs = rgb[::-1].astype(numpy.float64).mean(axis=2)  # top row first, like the device's
    ours = grey(pictures[name].astype(numpy.int64))
    if keep:
        write_pgm(os.path.join(keep, f"deepview_{name}.pgm"), ours)
        write_pgm(os.path.join(keep, f"vtk_{name}.pgm"), theirs)
        write_pgm(os.path.join(keep, f"difference_{name}.pgm"), 4 * numpy.abs(ours - theirs))
    gap = numpy.abs(ours - theirs)[mask]
    shown = (numpy.maximum(ours, theirs) > 0)[mask]
    print(f"{name:<9}: DeepView {float(ours_ms[name + '_ms']):7.2f} ms, VTK FixedPoint {sorted(times)[8]:7.2f} ms "
          f"(medians of 16 frames) | grey levels apart, whole picture: mean {gap.mean():.2f}, largest {gap.max():.0f}; "
          f"where either shows something ({int(shown.sum())} pixels): mean {gap[shown].mean():.2f}; "
          f"pixels more than 8 apart: {int((gap > 8).sum())}, more than 32: {int((gap > 32).sum())}")
