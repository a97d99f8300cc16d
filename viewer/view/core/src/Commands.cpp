// Study commands, the fused picture of image-fusion series, cine steps.
#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::view {

// Carries out study commands, keeps the fusion renderer in step with the shown series and advances
// the cine display. A renderer exists only for a fusion series and is built on demand; other views
// ask it whether it uses their series, so that a change there redraws the fused picture. Most
// calls quietly do nothing without settings or a series.
void SeriesView::Report(bool create) {
    CImage* image = GetTileImage(GetCurrentTileRow(), GetCurrentTileColumn());
    StudyInterface* library = ViewEnv().studyInterface;
    if (!settings_ || !image || !library) return;
    StudyReportRecord r;
    r.window = ViewEnv().mainWindow;
    r.patientID = image->patientID;
    r.patientName = image->patientsName;
    r.patientSex = image->patientsSex;
    r.accessionNumber = image->accessionNumber;
    r.modality = image->modality;
    r.studyDate = image->studyDate;
    r.studyTime = image->studyTime;
    r.studyDescription = image->studyDescription;
    r.referringPhysician = image->referringPhysiciansName;
    r.readingPhysician = image->readingPhysicians;
    r.studyUID = image->studyInstanceUID;
    r.userName = ViewEnv().userName;
    const int result = create ? library->CreateReport(r) : library->ViewReport(r);
    // Only -1 is reported to the user; other results are dropped.
    if (result == -1 && ViewEnv().message)
        ViewEnv().message(
            "Unable to connect to DLL.  The DLL does not exist, or the wrong version has been installed.\n"
            "Please ensure the correct DLL has been selected in View/Options/HIS/RIS.",
            0x30);
}

bool SeriesView::MarkStudyRead() {
    CStudyNode* study = GetSeries() ? GetSeries()->GetParent() : nullptr;
    return study && study->MarkRead();
}

std::string SeriesView::GetSeriesReferenceText(CSeriesSettings* settings) const {
    if (!settings || !settings->series) return {};
    switch (settings->series->GetSeriesType()) {
    case CSeriesNode::SERIES_DICOM:
        // A node that claims to be DICOM but is of another class yields an empty text.
        if (auto* dicom = dynamic_cast<DICOMSeries*>(settings->series)) return dicom->GetSeriesDescription();
        return {};
    case CSeriesNode::SERIES_MPR:
    case CSeriesNode::SERIES_FUSION: return settings->series->GetDisplayName();
    default: return {};
    }
}

void SeriesView::SetUpFusion() {
    // The old renderer goes first, so none is left over from an earlier series when a later check
    // returns.
    fusionRenderer_.reset();
    if (!GetSeries() || GetSeries()->GetSeriesType() != CSeriesNode::SERIES_FUSION || !ViewEnv().makeFusionRenderer)
        return;
    fusionRenderer_ = ViewEnv().makeFusionRenderer();
    // A renderer that fails to initialize is discarded, so a non-null pointer can be used
    // directly.
    if (fusionRenderer_ && !fusionRenderer_->Initialize(GetSeries())) fusionRenderer_.reset();
}

void SeriesView::UpdateFusionRenderer() {
    if (GetSeries() && GetSeries()->GetSeriesType() == CSeriesNode::SERIES_FUSION) {
        // After a failed setup the pointer is still null, so each later call tries again.
        if (!fusionRenderer_) SetUpFusion();
        if (fusionRenderer_) fusionRenderer_->Refresh();
    } else if (fusionRenderer_) {
        ReleaseFusionRenderer();
    }
}

bool SeriesView::RenderFusionImage(int index) { return fusionRenderer_ && fusionRenderer_->Render(index); }

void SeriesView::UpdateFusionViews() {
    if (!settings_ || IsVolumeMode() || !window_) return;
    for (int i = 0; i < window_->GetViewCount(); ++i) {
        SeriesView* other = window_->GetView(i);
        if (other && other->fusionRenderer_ && other->fusionRenderer_->Uses(GetSeries())) other->Rerender();
    }
}

void SeriesView::CineStep() {
    if (!settings_ || IsVolumeMode()) return;
    if (!ViewEnv().cineRunning) return;
    const int n = GetImageCount();
    // A single image has nowhere to step to.
    if (n == 1) return;
    // A stored step of 0 counts as 1.
    int step = GetCineStep() ? GetCineStep() : 1;
    int next = GetCurrentImageIndex() + step;
    const int mode = ViewEnv().cineLoopMode;
    // At index 9 of 10 with step 1, mode 0 goes to 0, mode 1 turns round to 8 and other modes stay
    // at 9. Mode 1 stores the reversed step so that the next call continues backwards.
    if (next > n - 1 || next < 0) {
        const bool forwards = step > 0;
        if (mode == 0) {
            next = forwards ? 0 : n - 1;
        } else if (mode == 1) {
            step = -step;
            SetCineStep(step);
            next = GetCurrentImageIndex() + step;
        } else {
            next = GetCurrentImageIndex();
        }
    }
    SetCurrentImageIndex(next);
    RenderCurrentImage(true);
}

// Redraws this view only; unlike ToggleInvert, it does not update fused views.
void SeriesView::ToggleDisplayOption() {
    if (!settings_) return;
    settings_->toggle = !settings_->toggle;
    Rerender();
}

}  // namespace korvia::viewer::view
