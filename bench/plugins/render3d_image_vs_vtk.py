#!/usr/bin/python3
"""DeepView's picture beside VTK's ray cast of the same view at equal sampling: the phantom of
render3d_device_bench under a soft-tissue window (the body lit, most of the picture), composite and
maximum intensity, the time of a frame of each over alternated rounds, and whether the two pictures
are the same within the bound below over the pixels where either shows something.

Usage: render3d_image_vs_vtk.py [--rounds N] [path of render3d_device_bench [folder]]
With a folder, both pictures and their difference (x4) are left there as PGM files.
Rounds (7 by default): each draws 16 frames of one method on each side, the sides taking turns
(DeepView first in odd rounds, VTK first in even ones); a round's ratio is VTK's median frame over
DeepView's, and the row gives min / median / max of them. Exit status 1 when a picture is outside
the bound.
The bound, over the lit pixels (either picture above 0, the cube's corner left out): a mean gap of
at most 3 grey levels and at most 5 % of them more than 8 apart. The two sides sample half a voxel
apart in depth and along the faces (below), which moves edges by a level or two.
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
- Blending: composite, the device gathers each pixel's samples through a brick front to back in one
  fragment (on the same planes), the bricks nearest first into a 16-bit target, rounded to 8 bits
  once, and stops a ray once its opacity is within half a grey level of 1; VTK accumulates
  front to back in fixed point. Maximum intensity keeps the larger value in the 8-bit frame. The orientation cube in the device's bottom-right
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

ZOOM = 1.25  # the bench's kCompareZoom: the volume's width fills the picture
BOUND_MEAN, BOUND_OVER8 = 3.0, 0.05

here = os.path.dirname(os.path.abspath(__file__))
arguments = sys.argv[1:]
rounds = 7
if arguments[:1] == ["--rounds"]:
    rounds = max(1, int(arguments[1]))
    arguments = arguments[2:]
bench = arguments[0] if arguments else os.path.join(here, "render3d_device_bench")
cpus = len(os.sched_getaffinity(0))
keep = arguments[1] if len(arguments) > 1 else None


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


folder_holder = tempfile.TemporaryDirectory()
folder = folder_holder.name
env = dict(os.environ, LP_NUM_THREADS=str(cpus))
# ours stays up between rounds, its volume loaded: each round asks it for 16 frames of one method
ours_process = subprocess.Popen([bench, "--compare", folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True, env=env)
for line in ours_process.stdout:
    if line.strip() == "ready":
        break
else:
    sys.exit("render3d_device_bench ended before it was ready")
volume = numpy.fromfile(os.path.join(folder, "phantom.raw"), dtype=numpy.uint16)
pictures, tables = {}, {}
for name in ("composite", "mip"):
    pictures[name] = numpy.fromfile(os.path.join(folder, f"ours_{name}.raw"), dtype="<u4").reshape(SIZE, SIZE)
    tables[name] = numpy.fromfile(os.path.join(folder, f"table_{name}.raw"), dtype=numpy.uint8).reshape(4, 65536)


def ours_frame_ms(name):
    ours_process.stdin.write(name + "\n")
    ours_process.stdin.flush()
    line = ours_process.stdout.readline().split()
    if len(line) != 2 or line[0] != name + "_ms":
        sys.exit(f"render3d_device_bench answered {line}")
    return float(line[1])


image = vtk.vtkImageData()
image.SetDimensions(NX, NY, NZ)
image.SetSpacing(1, 1, 1)
image.SetOrigin(0, 0, 0)
image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(volume, deep=0, array_type=vtk.VTK_UNSIGNED_SHORT))

print(f"phantom {NX} x {NY} x {NZ}, picture {SIZE} x {SIZE}, {cpus} CPUs and threads each, {rounds} rounds, "
      f"load average {os.getloadavg()[0]:.2f}")
mask = numpy.ones((SIZE, SIZE), dtype=bool)
mask[SIZE - CUBE:, SIZE - CUBE:] = False
windows = {}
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
    camera.SetParallelScale(SIZE / (0.8 * ZOOM) / 2.0)
    renderer.ResetCameraClippingRange()
    window.Render()
    windows[name] = window


def vtk_frame_ms(name):
    times = []
    for frame in range(16):
        started = time.perf_counter()
        windows[name].Render()
        times.append((time.perf_counter() - started) * 1000.0)
    return sorted(times)[8]


def spread(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    median = ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2
    return ordered[0], median, ordered[-1]


outside = False
for name in ("composite", "mip"):
    ours_ms, theirs_ms, ratios = [], [], []
    for round in range(rounds):
        if round % 2 == 0:
            o = ours_frame_ms(name)
            t = vtk_frame_ms(name)
        else:
            t = vtk_frame_ms(name)
            o = ours_frame_ms(name)
        ours_ms.append(o)
        theirs_ms.append(t)
        ratios.append(t / o)
        print(f"  {name:<9} round {round + 1}: DeepView {o:7.2f} ms, VTK FixedPoint {t:7.2f} ms, {t / o:5.2f}x")
    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(windows[name])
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
    lit_gap = gap[shown]
    over8 = float((lit_gap > 8).mean()) if lit_gap.size else 0.0
    within = lit_gap.size > 0 and lit_gap.mean() <= BOUND_MEAN and over8 <= BOUND_OVER8
    outside = outside or not within
    low, median, high = spread(ratios)
    print(f"{name:<9}: DeepView {spread(ours_ms)[1]:7.2f} ms, VTK FixedPoint {spread(theirs_ms)[1]:7.2f} ms "
          f"(medians of the rounds' 16-frame medians) | VTK / DeepView by round: "
          f"{low:.2f} / {median:.2f} / {high:.2f}x (min / median / max)")
    print(f"{'':<9}  lit: {int(shown.sum())} of {int(mask.sum())} pixels ({100 * shown.mean():.1f} %); "
          f"grey levels apart there: mean {lit_gap.mean():.2f}, largest {gap.max():.0f}, "
          f"more than 8 apart {100 * over8:.2f} %, more than 32 apart {int((lit_gap > 32).sum())} | "
          f"{'within' if within else 'OUTSIDE'} the bound (mean <= {BOUND_MEAN}, "
          f"<= {100 * BOUND_OVER8:.0f} % more than 8 apart)")
ours_process.stdin.close()
ours_process.wait()
folder_holder.cleanup()
sys.exit(1 if outside else 0)
