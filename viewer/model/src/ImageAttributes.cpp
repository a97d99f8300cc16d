// The per-image attribute set: copy and destruction, the drawing passes, the templates kept in
// the study index and the default window/level preset of a new set.
#include "korvia/viewer/ImageAttributes.h"

#include <cstdlib>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/overlay/WLPresets.h"

namespace korvia::viewer {

// One set of hooks shared by all attribute sets and built on first use. Hooks may be unset, so the
// code here tests each one before calling it.
CImageAttributes::Environment& CImageAttributes::Env() {
    static Environment env;
    return env;
}

// A new set takes its window from the default preset; the copying constructor skips this and keeps
// the values of its source.
CImageAttributes::CImageAttributes(CSeriesSettings* settings) : settings_(settings) { ApplyDefaultPreset(); }

// The new set belongs to the settings passed in, not to those of the source. The cache pointer is
// not carried over, because each destructor deletes its own.
CImageAttributes::CImageAttributes(CSeriesSettings* settings, const CImageAttributes& source, int share, int clone)
    : marked(source.marked),
      windowWidth(source.windowWidth),
      windowCentre(source.windowCentre),
      automaticWindow(source.automaticWindow),
      voiLutName(source.voiLutName),
      dataLutWidth(source.dataLutWidth),
      dataLutCentre(source.dataLutCentre),
      zoomMode(source.zoomMode),
      flipX(source.flipX),
      flipY(source.flipY),
      rotation(source.rotation),
      alpha(source.alpha),
      curveParameter(source.curveParameter),
      templatesHidden(source.templatesHidden),
      sopInstanceUID(source.sopInstanceUID),
      settings_(settings) {
    for (int i = 0; i < 4; ++i) keyRect[i] = source.keyRect[i];
    keyImageText = source.keyImageText;
    if (source.graphics) graphics = source.graphics->Copy(share != 0, clone != 0);
    // Each copy owns its templates; attachments are pointed at the copies.
    std::vector<std::pair<const TemplatePlacement*, TemplatePlacement*>> map;
    for (const auto& t : source.templates) {
        if (!t) continue;
        templates.push_back(t->Clone());
        // Records which clone stands for which source template. Attachments are redirected in a
        // second pass, since a template may be attached to one that is cloned later.
        map.emplace_back(t.get(), templates.back().get());
    }
    for (auto& t : templates) {
        std::vector<TemplatePlacement::Attachment> kept;
        for (auto a : t->attachments)
            for (const auto& [from, to] : map)
                if (a.other == from) {
                    a.other = to;
                    kept.push_back(a);
                }
        // An attachment whose partner was not among the cloned templates is dropped, so no copy
        // points into another set.
        t->attachments = std::move(kept);
    }
    for (const auto& line : source.referenceLines)
        if (line) referenceLines.push_back(std::make_unique<CReferenceLine>(*line));
}

// Destruction also writes the templates out, so both template lists must still be intact when
// SaveTemplates runs.
CImageAttributes::~CImageAttributes() {
    graphics.reset();
    SaveTemplates();
    delete cache;
}

// Key object images use the values of this set, other images those shared by the series settings.
// Templates follow the series even on a key object image, and with zoom mode 0. Without settings,
// the set's own values serve in every case.
TransformValues CImageAttributes::GetTransformValues(const CImage& image, bool forTemplates) const {
    TransformValues v;
    const bool own = !forTemplates && !image.keyObjectImageId.empty();
    if (own || !settings_) {
        v = {zoom, panX, panY, flipX, flipY, rotation, zoomMode};
    } else {
        v = {settings_->zoom, settings_->panX, settings_->panY, settings_->flipX, settings_->flipY, settings_->rotation,
             settings_->zoomMode};
    }
    if (forTemplates) v.zoomMode = 0;
    return v;
}

// The correction factors start at 1, so without a hook the values pass unchanged. A factor of -1
// for cx turns a flipX of 1 into -1. The values come in by copy, so the stored ones are not
// altered.
TransformValues CImageAttributes::Corrected(CImage& image, TransformValues v) const {
    int cx = 1, cy = 1, cr = 1;
    if (Env().orientationCorrection) Env().orientationCorrection(image, settings_, cx, cy, cr);
    v.flipX *= cx, v.flipY *= cy, v.rotation *= cr;
    return v;
}

// Maps the whole image onto the target rectangle. The correction is applied here, so callers must
// pass uncorrected values: applied twice, a factor of -1 would cancel itself out.
void CImageAttributes::SetTransform(CTransform& t, CImage& image, const RECT& to, const TransformValues& v) const {
    const TransformValues c = Corrected(image, v);
    t.Set(0, 0, image.columns, image.rows, to.left, to.top, to.right, to.bottom, c.zoom, c.panX, c.panY, c.flipX,
          c.flipY, c.rotation, &image, c.zoomMode);
}

void CImageAttributes::DrawMeasurements(CDC* dc, CImage* image, int left, int top, int right, int bottom,
                                        int lineWidth, int penStyle, int flag, int fontSize, COLORREF lineColour,
                                        COLORREF labelColour, int target) {
    if (!dc || !image || !graphics) return;
    // The screen passes (2, 0, 1): the first value is the drawing mode, the third the pen width.
    MeasurementStyle style{lineWidth, penStyle, flag, fontSize, lineColour, labelColour};
    // The graphics object gets the values directly and not through SetTransform, so they are
    // corrected at this point.
    graphics->DrawMeasurements(*dc, *image, {left, top, right, bottom}, Corrected(*image, GetTransformValues(*image, false)),
                               style, target);
}

void CImageAttributes::DrawTemplates(CDC* dc, CImage* image, int left, int top, int right, int bottom, int drawMode,
                                     int lineWidth, COLORREF colour, COLORREF textColour, int target) {
    if (!dc || !image) return;
    // The stored templates come with the image's first drawing.
    if (!image->templatesLoaded) {
        // Set before loading, so the load is attempted once per image, even if LoadTemplates
        // returns early.
        image->templatesLoaded = 1;
        const std::size_t first = templates.size();
        LoadTemplates(image->sopInstanceUID, image->seriesInstanceUID, image->studyInstanceUID, &image->columnSpacing,
                      &image->rowSpacing);
        // first tells the hook where the new templates begin: with 2 present before and 5 after,
        // it is 2 and the earlier ones can be left alone.
        if (templates.size() > first && Env().restoreTemplates) Env().restoreTemplates(*image, templates, first);
    }
    // This test comes after loading, so hidden templates are still read in with the first drawing.
    if (templatesHidden || templates.empty()) return;
    const TransformValues v = GetTransformValues(*image, true);
    CTransform transform;
    SetTransform(transform, *image, {left, top, right, bottom}, v);
    auto draw = [&](TemplatePlacement& t) {
        t.drawMode = drawMode == 3 ? 7 : 13;
        // A width of zero or less keeps the template's own; a positive one is stored in the
        // template and outlasts this pass.
        if (lineWidth > 0) t.lineWidth = lineWidth;
        if (Env().drawTemplate) Env().drawTemplate(*dc, t, transform, colour, textColour, target);
    };
    // Selected templates last, so that they lie on top.
    for (auto& t : templates)
        if (t && !t->selected) draw(*t);
    for (auto& t : templates)
        if (t && t->selected) draw(*t);
}

void CImageAttributes::DrawReferenceLines(CDC* dc, CImage* image, int left, int top, int right, int bottom,
                                          const CReferenceLine::Style& style, int target) {
    if (!dc || !image || referenceLines.empty()) return;
    const TransformValues v = GetTransformValues(*image, false);
    POINT last{0, 0};
    bool drawn = false;
    for (auto& line : referenceLines) {
        if (!line || !line->IsVisible()) continue;
        // The reference line serves as its own transform and must be set up before Draw.
        SetTransform(*line, *image, {left, top, right, bottom}, v);
        line->SetStyle(style);
        const POINT at = line->Draw(*dc, target);
        // Lines lying close together share one label.
        if (line->LabelClearOf(at, last, drawn)) {
            line->DrawLabel(*dc, target);
            // Only a line that got its label moves this point. If A is labelled and B is too
            // close, C is compared with A and not with B.
            last = at, drawn = true;
        }
    }
}

// Draws the annotations and, on the way, turns the image comments into one. The graphics object is
// created on demand, so an image with comments can gain one here.
void CImageAttributes::DrawAnnotations(CDC* dc, CImage* image, int left, int top, int right, int bottom,
                                       COLORREF textColour, COLORREF backColour, int fontSize, COLORREF frameColour,
                                       int target) {
    if (!dc || !image) return;
    const RECT to{left, top, right, bottom};
    const TransformValues v = Corrected(*image, GetTransformValues(*image, false));
    if (!image->imageComments.empty() && !commentAnnotationAdded) {
        if (!graphics && Env().makeGraphics) graphics = Env().makeGraphics();
        if (graphics) {
            graphics->AddCommentAnnotation(*image, to, v, image->imageComments);
            // Set only once the annotation was added, so a pass without a graphics object leaves
            // it to a later one.
            commentAnnotationAdded = 1;
        }
    }
    if (!graphics) return;
    graphics->DrawAnnotations(*dc, *image, to, v, {textColour, backColour, fontSize, frameColour}, target);
}

bool CImageAttributes::HasSelectedTemplate() const {
    for (const auto& t : templates)
        if (t && t->selected) return true;
    return false;
}

namespace {

// Falls back to a function that does nothing, so the template store gets something callable even
// when no message hook is set.
CTemplateStore::Messenger Messenger() {
    if (CImageAttributes::Env().message) return CImageAttributes::Env().message;
    return [](int, const std::string&, int) {};
}

}  // namespace

void CImageAttributes::LoadTemplates(const std::string& sopUID, const std::string& seriesUID,
                                     const std::string& studyUID, double* columnSpacing, double* rowSpacing) {
    Environment& env = Env();
    // Templates are loaded only for settings shown in a view; if the hook for that test is unset,
    // having settings is enough.
    if (!settings_ || (env.shownInView && !env.shownInView(settings_))) return;
    sitebase::CDatabase* db = env.database ? env.database() : nullptr;
    if (!db) return;
    sopInstanceUID = sopUID;
    CTemplateStore store(*db, env.templateDir, env.indexesInUse, env.loadTemplateFile, Messenger());
    // The store receives the live template list, which may already hold entries.
    store.LoadTemplates(sopUID, seriesUID, studyUID, columnSpacing, rowSpacing, templates);
}

void CImageAttributes::SaveTemplates() {
    // Deleted templates count as well: a set whose last template was removed must still reach the
    // store, or the deletion would not be passed on.
    if (templates.empty() && deletedTemplates.empty()) return;
    Environment& env = Env();
    sitebase::CDatabase* db = env.database ? env.database() : nullptr;
    if (!db) return;
    CTemplateStore store(*db, env.templateDir, env.indexesInUse, env.loadTemplateFile, Messenger());
    store.SaveTemplates(templates, deletedTemplates);
}

// Without settings or an open database the set keeps its initial values.
void CImageAttributes::ApplyDefaultPreset() {
    Environment& env = Env();
    if (!settings_) return;
    const bool databaseOpen = env.database && env.database() != nullptr;
    if (!databaseOpen) return;
    const int preference = prefs::TheUserProfile().GetModalityIntPref(settings_->modality, kDefaultPresetPref,
                                                                      ids::kAutoPreset);
    const DefaultPreset p =
        ResolveDefaultPreset(env.profile ? env.profile() : nullptr, settings_->modality, preference, databaseOpen);
    // A non-zero preference decides automatic windowing even if the preset changes nothing else;
    // with 0 the flag is left alone unless p.changed is set.
    if (preference != 0) automaticWindow = p.defaultWindowLevel ? 1 : 0;
    if (!p.changed) return;
    automaticWindow = p.defaultWindowLevel ? 1 : 0;
    voiLutName = p.presetKey;
    // Clearing comes before the new values are assigned, as the reverse order would wipe them.
    if (p.clearWindow) windowWidth = windowCentre = 0;
    if (p.clearSecondPair) dataLutWidth = dataLutCentre = 0;
    // One non-zero value is enough to take over the pair, so width 0 with centre 40 sets both. If
    // both are 0, the present or just cleared window stays.
    if (p.windowWidth != 0 || p.windowCentre != 0) windowWidth = p.windowWidth, windowCentre = p.windowCentre;
    // This goes to the series settings, so it reaches beyond this one image's set.
    settings_->presetCommand = p.seriesPreset;
}

}  // namespace korvia::viewer
