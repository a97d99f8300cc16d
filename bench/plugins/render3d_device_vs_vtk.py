#!/usr/bin/python3
"""DeepView's headless device beside VTK's CPU ray caster on one 512 x 512 x 300 phantom, 512 x 512
view, same transfer function (gray and opacity ramps over 1174..1942), composite and MIP, in one run.

Usage: render3d_device_vs_vtk.py [path of render3d_device_bench]
Needs python3-vtk9 (Debian's /usr/bin/python3); VTK's window is off-screen (run under xvfb-run when there is no display).
"""
import os
import subprocess
import sys
import tempfile
import time

import vtk

here = os.path.dirname(os.path.abspath(__file__))
bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "render3d_device_bench")
raw = os.path.join(tempfile.mkdtemp(), "phantom.raw")
print(subprocess.run([bench, "--write", raw], check=True, capture_output=True, text=True).stdout, end="")

reader = vtk.vtkImageReader2()
reader.SetFileName(raw)
reader.SetFileDimensionality(3)
reader.SetDataScalarTypeToUnsignedShort()
reader.SetDataByteOrderToLittleEndian()
reader.SetNumberOfScalarComponents(1)
reader.SetDataExtent(0, 511, 0, 511, 0, 299)
reader.Update()
image = reader.GetOutput()
os.remove(raw)

low, high = 1558 - 384, 1558 + 384
colour = vtk.vtkColorTransferFunction()
colour.AddRGBPoint(low, 0, 0, 0)
colour.AddRGBPoint(high, 1, 1, 1)
opacity = vtk.vtkPiecewiseFunction()
opacity.AddPoint(low, 0)
opacity.AddPoint(high, 1)
prop = vtk.vtkVolumeProperty()
prop.SetColor(colour)
prop.SetScalarOpacity(opacity)
prop.SetInterpolationTypeToLinear()

for blend, name in ((0, "composite"), (1, "MIP")):
    for sample, label in ((1.0, "full"), (2.0, "interactive (half)")):
        mapper = vtk.vtkFixedPointVolumeRayCastMapper()
        mapper.SetInputData(image)
        mapper.SetBlendMode(blend)
        mapper.SetAutoAdjustSampleDistances(0)
        mapper.SetImageSampleDistance(sample)
        mapper.SetSampleDistance(sample)
        volume = vtk.vtkVolume()
        volume.SetMapper(mapper)
        volume.SetProperty(prop)
        renderer = vtk.vtkRenderer()
        renderer.AddVolume(volume)
        window = vtk.vtkRenderWindow()
        window.SetOffScreenRendering(1)
        window.SetSize(512, 512)
        window.AddRenderer(renderer)
        renderer.ResetCamera()
        window.Render()
        frames, start = 0, time.perf_counter()
        while time.perf_counter() - start < 4.0 or frames < 3:
            renderer.GetActiveCamera().Azimuth(3)
            window.Render()
            frames += 1
        fps = frames / (time.perf_counter() - start)
        print(f"VTK FixedPoint    {name:<9} {label:<19} {fps:6.2f} frames/s  "
              f"({mapper.GetNumberOfThreads()} threads)")
