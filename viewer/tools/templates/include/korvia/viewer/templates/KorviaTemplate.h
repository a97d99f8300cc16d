// A measurement template laid on one image: its millimetre outline turned into image pixels by the
// image's spacing, its place, turn, flips, label and lock there, the other sizes of its family,
// the conversions between screen, image and template coordinates, the joints with other
// templates, and its drawing over the tile. The image attribute set keeps it through a
// `PlacedTemplate` record. User-interface thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/DeviceContext.h"
#include "korvia/viewer/Transform.h"
#include "korvia/viewer/overlay/TemplateStore.h"
#include "korvia/viewer/templates/Template.h"
#include "korvia/viewer/templates/TemplateSettings.h"

namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::templates {

struct CTemplateSize {
    std::string size;
    std::string path;
};

class CKorviaTemplate : public CTemplate, public CTransform {
public:
    // `image` is the reference image (the view's current tile image), not owned.
    CKorviaTemplate(const CImage* image, std::string sop, std::string series, std::string study,
                    const TemplateDisplaySettings* settings);
    CKorviaTemplate(const CKorviaTemplate& source);
    ~CKorviaTemplate() override;

    bool Load(const std::string& path) override;

    // Conversions in double precision through the tile's transform.
    CDPoint ScreenToImage(CDPoint p) const;
    CDPoint ImageToScreen(CDPoint p) const;
    CDPoint ImageToTemplate(CDPoint p) const;
    CDPoint TemplateToImage(CDPoint p) const;
    CDPoint ScreenToTemplate(CDPoint p) const { return ImageToTemplate(ScreenToImage(p)); }
    CDPoint TemplateToScreen(CDPoint p) const { return ImageToScreen(TemplateToImage(p)); }

    void SetRotationAxis(CDPoint n, CTemplateAttachmentPoint* newPivot);
    void MoveBy(double dx, double dy) { translation += CDPoint(dx, dy); }
    void MoveLabelBy(double dx, double dy) { labelOffset += CDPoint(dx, dy); }
    void SetTranslation(CDPoint p) { translation = p; }

    bool LoadSizes(const std::filesystem::path& indexPath);
    bool AddSize(const std::string& path);
    void ChangeSize(int i);
    void NextSize();
    void PreviousSize();

    bool Attach(CKorviaTemplate* other, const std::string& ownPoint, const std::string& otherPoint);
    bool Detach(CKorviaTemplate* t);

    // Colours -1: those of the settings by state. Mode 19 is the interactive screen.
    void DrawOnImage(CDC& dc, COLORREF colour, COLORREF shadowColour, int mode);

    // The record the image attribute set keeps, brought up to date; its joints name the records
    // of the templates joined to this one.
    void SyncRecord(TemplatePlacement& record) const;

    // The template folder of the settings and the index in it.
    static std::filesystem::path TemplateFolder();
    static std::filesystem::path IndexPath();

    std::vector<CTemplateSize> sizes;
    const CImage* referenceImage = nullptr;
    std::string sopInstanceUID, seriesInstanceUID, studyInstanceUID;
    double pixelSpacingX = 0, pixelSpacingY = 0;
    int imageChecksum = 0;
    CDPoint translation, initialAxis, labelOffset;
    int labelWidth = 0, labelHeight = 0, labelFontSize = 85;
    int hot = 0, locked = 0, labelShown = 0, attached = 0, groupHighlight = 0, sizesSharePoints = 1;
    int databaseIndex = -1;
    const TemplateDisplaySettings* settings = nullptr;
    int penWidth = 1;
    // The size of the view's client area and its tile columns, for the label's font.
    int viewClientWidth = 0, viewTileColumns = 1;
    // The attribute set's record of this template (its PlacedTemplate), not owned.
    TemplatePlacement* record = nullptr;

private:
    // Screen = origin + ex * x + ey * y (image x, y).
    void Affine(CDPoint& origin, CDPoint& ex, CDPoint& ey) const;
};

// What the image attribute set holds of a template on the image.
struct PlacedTemplate : TemplatePlacement {
    explicit PlacedTemplate(std::unique_ptr<CKorviaTemplate> t) : model(std::move(t)) {
        model->record = this;
        model->SyncRecord(*this);
    }
    std::unique_ptr<TemplatePlacement> Clone() const override;
    std::unique_ptr<CKorviaTemplate> model;
};

// The template of a record of the attribute set, or null for a plain stored record.
CKorviaTemplate* ModelOf(TemplatePlacement& record);

// A stored template's file: false when it cannot be read; `computed` equals the record's checkSum
// while the file's own checksum holds, and differs from it once the file was changed.
bool CheckStoredTemplateFile(const std::filesystem::path& file, const TemplatePlacement& record, int& computed);

// The stored records [first, end) of `image` as placed templates: loaded from their files, put back
// where they were stored (place, axis, turn, flips, lock, label) and joined as stored. A record
// whose file no longer loads on the image stays a plain record (kept in the study, not shown).
void RestorePlacedTemplates(const CImage& image, std::vector<std::unique_ptr<TemplatePlacement>>& templates,
                            std::size_t first, const TemplateDisplaySettings* settings);

}  // namespace korvia::viewer::templates
