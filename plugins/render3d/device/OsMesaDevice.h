// The headless render device: an off-screen OpenGL context of Mesa's software rasteriser, with
// the frame kept in system memory for the read-back.
#pragma once

#include <memory>
#include <vector>

#include "GlVolumePass.h"
#include "RenderDevice.h"

namespace korvia::render3d {

class OsMesaDevice final : public RenderDevice {
public:
    OsMesaDevice();
    ~OsMesaDevice() override;

    std::int32_t Create(ViewHandle view) override;
    bool SupportsVolumeShading() const override;
    int MaxVolumeExtent() const override;
    std::uint64_t AvailableTextureMemory() const override;
    bool LoadVolume(CKorviaVolumeData& volume, const CKorvia3DBox& box, bool half, ProgressSink* progress) override;
    std::int32_t DrawFrame(const FrameRequest& frame) override;
    std::int32_t ReadFrame(std::uint32_t* pixels, int width, int height) override;
    int PlaneCount() const override;
    int CropMouseEvent(const CropMouse& mouse) override;
    int CropHover(int x, int y, int tolerance, bool& changed) override;
    void ResetCrop() override;
    bool PresetRotation(int viewCode, const float* patientRow, const float* patientColumn, float* out) override;
    bool ReleaseDeviceObjects() override;
    bool RestoreDeviceObjects() override;

    GlVolumePass* Pass() { return pass_.get(); }

private:
    bool MakeCurrent(int width, int height);
    void Release();

    void* context_ = nullptr;
    std::vector<std::uint32_t> frame_;
    int width_ = 512, height_ = 510;
    bool frameReady_ = false;
    bool mirrored_ = false;
    std::unique_ptr<GlVolumePass> pass_;
};

// Makes every new renderer draw through an OsMesaDevice.
void InstallOsMesaDevice();

}  // namespace korvia::render3d
