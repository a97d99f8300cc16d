// MPR lines and their series, the volume display and its built-in MPR.
#include "korvia/viewer/view/MprVolume.h"

#include <cmath>
#include <map>

#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/PresentationGroups.h"
#include "korvia/viewer/view/ViewSelection.h"
#include "korvia/viewer/contracts/Shell.h"

namespace korvia::viewer::view {

using tools::CMPRTool;

// One environment serves the whole process and is built on the first call. Callers get a
// reference, so a hook set through it is seen everywhere. Hooks may be empty, and the code below
// tests each one before calling it.
MprEnvironment& MprEnv() {
    static MprEnvironment env;
    return env;
}

// Fallback texts by id. The placeholders may stand in either order, as in 5109, because Fill looks
// for each kind separately and does not go by argument position.
const std::map<unsigned, const char*>& BuiltInMprTexts() {
    static const std::map<unsigned, const char*> builtIn = {
        {280, "您希望保存序列吗? \"%s\"\n它关联体积 MPR 工具"},
        {281, "您希望保存序列吗? \"%s\"\n它关联 MPR 工具 %d "},
        {298, "当偿试删除 MPR 序列时发生错误."},
        {326, "序列设置无效."},
        {327, "创建3维体积界而没有足够的可用内存."},
        {328, "由 MPR 工具创建的序列不能创建交互式立体图像."},
        {5049, "MPR 工具不能用于由 MPR 工具创建的序列."},
        {5109, "MPR %d | %s"},
        {5110, "错误: %s"},
    };
    return builtIn;
}

// The viewer's own text table comes first, the built-in one second. An id that neither knows gives
// an empty string, which callers pass on as it is.
std::string MprText(unsigned id) {
    std::string text = ViewerText(id);
    if (!text.empty()) return text;
    auto it = BuiltInMprTexts().find(id);
    return it == BuiltInMprTexts().end() ? std::string() : it->second;
}

namespace {

// The MPR hook takes precedence over the general view hook. With neither set the message is
// dropped, so callers must not count on the user having seen it.
void Message(const std::string& text, int icon) {
    if (MprEnv().message) MprEnv().message(text, icon);
    else if (ViewEnv().message) ViewEnv().message(text, icon);
}

// With no hook to ask, the answer is No, which lets a removal go on without storing.
int Ask(const std::string& text) { return MprEnv().ask ? MprEnv().ask(text) : kAnswerNo; }

// Replaces the first %s and then the first %d of a table text, so a translated text with
// other conversions never reaches printf.
std::string Fill(std::string text, const std::string* s, const int* d) {
    // A null argument leaves its placeholder standing. Text 5109 with "Chest" and 2 becomes "MPR 2
    // | Chest".
    if (s)
        if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, *s);
    if (d)
        if (auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(*d));
    return text;
}

// The MPR series as the keep questions name it: as its views' frames show it.
std::string QuestionName(const CSeriesNode* series) {
    // A cast of a null series gives null too, so a null argument falls through to the empty
    // string.
    const auto* mpr = dynamic_cast<const MPRSeries*>(series);
    if (mpr && !mpr->frameText.empty()) return mpr->frameText;
    return series ? series->GetSeriesNumberText() : std::string();
}

std::tm Now() {
    if (MprEnv().now) return MprEnv().now();
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

// Pads with zeros on the left and never shortens: 7 at width 2 gives "07", while 123 at width 2
// stays "123".
std::string Digits(int value, int width) {
    std::string s = std::to_string(value);
    return std::string(s.size() < static_cast<std::size_t>(width) ? width - s.size() : 0, '0') + s;
}

// Runs f on the views of the window this view belongs to, the view itself among them when the
// window lists it. A view without a window is handled alone, so callers need no case of their own
// for it.
template <typename F>
void ForEachView(SeriesView& view, F&& f) {
    ViewWindow* window = view.GetSeriesWindow();
    if (!window) {
        f(view);
        return;
    }
    for (int i = 0; i < window->GetViewCount(); ++i)
        if (SeriesView* v = window->GetView(i)) f(*v);
}

// Clears the preload flag in the views after stopping the background work. RestartBackground must
// follow on every path, or the views stay without preloading.
void StopBackground(SeriesView& view) {
    if (MprEnv().stopBackground) MprEnv().stopBackground();
    ForEachView(view, [](SeriesView& v) { v.MprState().preloadEnabled = false; });
}

void RestartBackground(SeriesView& view) {
    if (MprEnv().restartBackground) MprEnv().restartBackground();
    ForEachView(view, [](SeriesView& v) {
        v.MprState().preloadEnabled = true;
        v.PreloadImages();
    });
}

// Every image attribute set of every settings object of the study's series.
template <typename F>
void ForEachStudyGraphics(CStudyNode* study, F&& f) {
    if (!study) return;
    for (int s = 0; s < study->GetSeriesCount(); ++s) {
        CSeriesNode* node = study->GetSeries(s);
        if (!node) return;
        for (int k = 0; k < node->GetSeriesSettingsCount(); ++k) {
            CSeriesSettings* settings = node->GetSeriesSettings(k);
            std::vector<CImageAttributes*>* attributes = settings ? settings->GetImageAttributesArray() : nullptr;
            if (!attributes) continue;
            for (CImageAttributes* a : *attributes)
                if (tools::ImageGraphics* g = tools::FindGraphics(a)) f(*g);
        }
    }
}

// Null for a view that shows no series, so callers have to test it.
CStudyNode* StudyOf(const SeriesView& view) { return view.GetSeries() ? view.GetSeries()->GetParent() : nullptr; }

// The counted distinct MPR lines on the images of the view's settings.
int CountMPRLines(SeriesView& view) {
    // One line sits in the lists of several images, so it is counted by address: a line listed on
    // 20 images counts once.
    std::vector<const tools::InteractiveGraphic*> seen;
    for (int i = 0; i < view.GetImageCount(); ++i)
        if (tools::ImageGraphics* g = tools::FindGraphics(view.GetImageAttributes(i)))
            for (auto& m : g->measurements)
                if (m->GetKind() == tools::kKindMPRLine && std::find(seen.begin(), seen.end(), m.get()) == seen.end())
                    seen.push_back(m.get());
    return static_cast<int>(seen.size());
}

// A new MPR series of the study named after its source; null after the exception dialog.
MPRSeries* MakeMPRSeries(CStudyNode* study, CSeriesNode* source, int number) {
    // Anything thrown while the series is built ends as a message and a null result, so callers
    // need just a null test.
    try {
        std::string description, display, referenced;
        if (auto* stored = dynamic_cast<DICOMSeries*>(source)) {
            description = stored->GetSeriesDescription();
            display = stored->GetDisplayName();
            referenced = stored->GetSeriesUID();
        }
        CSeriesNode* made = nullptr;
        // A UID already in use gives none: the next suffix is tried.
        for (int k = 0; !made; ++k) made = study->CreateNewSeries(CSeriesNode::SERIES_MPR, source->GetSeriesUID() + "." + std::to_string(k));
        // Holds the new series until the study has taken it. A throw before the release destroys
        // it; after AddSeries succeeds the study owns it, and deleting it here as well would free
        // it twice.
        std::unique_ptr<CSeriesNode> owned(made);
        auto* series = dynamic_cast<MPRSeries*>(made);
        if (!series) throw KorviaException(216, "CSeriesView::ToggleMPR --> CreateNewSeries gave no MPR series");
        series->frameText = Fill(MprText(5109), &description, &number);
        series->displayText = display;
        series->referencedText = referenced;
        const std::tm t = Now();
        // tm_year counts from 1900 and tm_mon from 0, so 5 March 2024 arrives as 124, 2, 5 and is
        // written "20240305".
        series->creationDate = Digits(t.tm_year + 1900, 4) + Digits(t.tm_mon + 1, 2) + Digits(t.tm_mday, 2);
        series->creationTime = Digits(t.tm_hour, 2) + Digits(t.tm_min, 2) + Digits(t.tm_sec, 2);
        series->sourceSeries = source;
        series->SetSeriesNumberText(source->GetSeriesNumberText());
        if (!study->AddSeries(series)) throw KorviaException(215, "CSeriesView::ToggleMPR --> AddSeries failed");
        owned.release();
        return series;
    } catch (const std::exception& e) {
        Message(std::string("CSeriesView::ToggleMPR: ") + e.what(), 0x10);
        return nullptr;
    }
}

}  // namespace

// ---- MPR lines

bool SeriesView::HasMPRTool() const { return FindMPRTool(*this) != nullptr; }

// Finds the line whose MPR series this view shows. The line lies on the source images, not on the
// MPR series, so the whole study is searched. The first match is kept although the walk goes on.
tools::CMPRTool* FindMPRTool(const SeriesView& view) {
    CStudyNode* study = StudyOf(view);
    CSeriesNode* mine = view.GetSeries();
    if (!study || !mine) return nullptr;
    CMPRTool* found = nullptr;
    ForEachStudyGraphics(study, [&](tools::ImageGraphics& g) {
        for (auto& m : g.measurements)
            if (!found && m->GetKind() == tools::kKindMPRLine) {
                // The kind test above is what permits the unchecked cast.
                auto* line = static_cast<CMPRTool*>(m.get());
                if (line->mprSeries == mine) found = line;
            }
    });
    return found;
}

// The state is made on first use, so the reference is valid for any view, even one that never had
// to do with MPR.
MprViewState& SeriesView::MprState() {
    if (!mprState_) mprState_ = std::make_unique<MprViewState>();
    return *mprState_;
}

// Images are matched by SOP instance UID and not by address, so another image object with the same
// UID still leads to the series. Types above SERIES_MULTIFRAME are passed over.
CSeriesNode* FindSeriesOfImage(CStudyNode* study, CImage* image) {
    if (!study || !image || study->GetSeriesCount() == 0) return nullptr;
    for (int i = 0; i < study->GetSeriesCount(); ++i) {
        CSeriesNode* s = study->GetSeries(i);
        if (!s || s->GetSeriesType() > CSeriesNode::SERIES_MULTIFRAME) continue;
        for (int k = 0; k < s->GetImageCount(); ++k)
            if (CImage* other = s->GetImage(k); other && other->sopInstanceUID == image->sopInstanceUID) return s;
    }
    return nullptr;
}

// Takes a series off the views showing it, before the caller removes it from the study. With a
// replacement that has images, the first such view gets its current settings and later ones get
// copies: of three views, one has the current set and two have copies. Without one, the viewports
// are emptied.
void ClearViewsShowing(SeriesView& view, CSeriesNode* series, CSeriesNode* replacement) {
    bool first = true;
    ForEachView(view, [&](SeriesView& v) {
        if (!series || v.GetSeries() != series) return;
        // The helper goes while the settings are still attached, since after the detach they can
        // no longer be reached through the view.
        if (v.GetSeriesSettings()) v.GetSeriesSettings()->ReleaseHelper();
        v.DetachSettings();
        CSeriesSettings* next = nullptr;
        if (replacement && replacement->GetImageCount() > 0) {
            // a second view of it keeps a display state of its own
            CSeriesSettings* current = replacement->GetCurrentSeriesSettings();
            next = first ? current : replacement->AddCopySeriesSettings(current, true);
            first = false;
        }
        if (next) {
            v.Initialize(next, false, 0);
            if (Viewport* port = v.GetViewport()) port->SetSeries(replacement, next);
        }
        v.MarkDirty();
        v.UpdateView();
        // Each view empties its own viewport.
        if (!next)
            if (Viewport* port = v.GetViewport()) port->SetSeries(nullptr, nullptr);
    });
}

// Null unless the series is an MPR series with a stored UID and a parent study. The lookup may
// also find nothing, and ClearViewsShowing then empties the views.
CSeriesNode* StoredSeriesOf(CSeriesNode* series) {
    auto* mpr = dynamic_cast<MPRSeries*>(series);
    if (!mpr || mpr->storedSeriesUID.empty() || !mpr->GetParent()) return nullptr;
    return mpr->GetParent()->FindSeries(mpr->storedSeriesUID);
}

// Many lists hold an owning pointer to the same line. Each is taken out and released without
// deleting, and the object is destroyed once at the end. Letting a single list pointer delete it
// would leave the others dangling.
void DeleteMPRLine(SeriesView& view, CMPRTool* line, CStudyNode* study) {
    if (!line) return;
    // The line may sit in the lists of any settings of the study: all refer to it.
    ForEachStudyGraphics(study ? study : StudyOf(view), [&](tools::ImageGraphics& g) {
        if (auto taken = g.Take(line)) (void)taken.release();
    });
    // The view's own images are searched as well, because the walk above visits nothing when there
    // is no study.
    for (int i = 0; i < view.GetImageCount(); ++i)
        if (tools::ImageGraphics* g = tools::FindGraphics(view.GetImageAttributes(i)))
            if (auto taken = g->Take(line)) (void)taken.release();
    ForEachView(view, [&](SeriesView& v) {
        // Input state may still point to the line, so it has to forget it before the delete below.
        if (GraphicInput* in = v.MprState().input) in->ForgetGraphic(line);
    });
    if (!tools::MprLines().Delete(line)) delete line;  // a line outside the store is owned by no one else
}

// Returns 1 when the line and its series are gone, 0 when the series has no study, and -1 when the
// user cancelled and both stay. When no question is put, the value that came in through answer
// decides, so callers must set it beforehand.
int RemoveMPRLine(SeriesView& view, CMPRTool& line, bool* noPrompt, int& answer) {
    CSeriesNode* series = line.mprSeries;
    bool quiet = noPrompt && *noPrompt;
    if (series && series->GetParent()) {
        const std::string source = series->GetParent()->GetFactory() ? series->GetParent()->GetFactory()->GetIdentifier() : "";
        if (source == kStoringSource || source == kNoPromptSource) {
            quiet = true;
            // The flag is handed back, so a caller that passes it on for its next line is not
            // asked there either.
            if (noPrompt) *noPrompt = true;
        }
    }
    if (!quiet) {
        const std::string name = QuestionName(series);
        const int n = line.number;
        int reply = Ask(Fill(MprText(281), &name, &n));
        if (reply == kAnswerCancel) reply = kAnswerStoreCancel;  // a plain message box's Cancel
        if (reply == kAnswerYes || reply == kAnswerNo || reply == kAnswerStoreCancel) {
            answer = reply;
            quiet = false;
        } else {
            // Any other reply leaves answer untouched and turns prompting off through noPrompt.
            quiet = true;
        }
        if (noPrompt) *noPrompt = quiet;
    }
    if (answer == kAnswerStoreCancel) return -1;
    if (answer == kAnswerYes) {
        CStudyNode* study = StudyOf(view);
        const std::string viewSource = study && study->GetFactory() ? study->GetFactory()->GetIdentifier() : "";
        const bool blocked = MprEnv().storingBlocked && MprEnv().storingBlocked(view.GetCurrentImage());
        // The derived series is created just for a study from the storing source that is not
        // blocked. The storage dialog below is shown in either case and has the final say on
        // answer.
        if (viewSource == kStoringSource && !blocked && MprEnv().engine) {
            line.storing = true;
            MprEnv().engine->CreateDerivedSeries(line);
        }
        if (MprEnv().engine) answer = MprEnv().engine->ShowStorageDialog(&line, series);
        // storing cancelled: the series and its line stay
        if (answer == kAnswerStoreCancel) return -1;
    }
    // a stored series takes the place of the MPR series where it was shown
    ClearViewsShowing(view, series, answer == kAnswerYes ? StoredSeriesOf(series) : nullptr);
    // The study is fetched while the series still exists, because it is needed again after
    // RemoveSeries to find the line.
    CStudyNode* study = series ? series->GetParent() : nullptr;
    if (!study) {
        Message(MprText(298), 0x10);
        return 0;
    }
    study->RemoveSeries(series->GetNodeUID());
    // Cleared right after the removal, so that the line does not keep a pointer to a series the
    // study has given up.
    line.mprSeries = nullptr;
    // The view may have shown the series itself: the line is looked for through the study.
    DeleteMPRLine(view, &line, study);
    view.UpdateView();
    return 1;
}

// Turns a finished line into an MPR series of the study. The line store takes the line at once, so
// from there on each failure has to go through fail, which deletes it. Success puts the line on
// the images it applies to and returns true.
bool CreateMPRSeries(SeriesView& view, std::unique_ptr<CMPRTool> owned) {
    CMPRTool* line = tools::MprLines().Adopt(std::move(owned));
    CStudyNode* study = StudyOf(view);
    CSeriesNode* source = FindSeriesOfImage(study, view.GetCurrentImage());
    auto fail = [&] {
        DeleteMPRLine(view, line);
        view.UpdateView();
        return false;
    };
    if (!source || !study) {
        // A line found for this view means that it shows an MPR series itself, which is the case
        // text 5049 explains. Otherwise the line is dropped without a message.
        if (FindMPRTool(view)) {
            const std::string why = MprText(5049);
            Message(Fill(MprText(5110), &why, nullptr), 0x10);
        }
        return fail();
    }
    // The new line is not in any image list yet, hence the 1: with two lines present it becomes
    // number 3.
    const int n = 1 + CountMPRLines(view);
    MPRSeries* series = MakeMPRSeries(study, source, n);
    if (!series) return fail();
    // From here to RestartBackground there must be no return, which is why a failed generation is
    // noted in made and acted on later.
    StopBackground(view);
    line->number = n;
    line->mprSeries = series;
    const bool made = MprEnv().engine && MprEnv().engine->Generate(*line, *series);
    if (!made) {
        if (!line->errorText.empty()) Message(Fill(MprText(5110), &line->errorText, nullptr), 0x10);
        // The link is cut before the series is removed, so the failed line never points to a
        // series that is gone.
        line->mprSeries = nullptr;
        study->RemoveSeries(series->GetNodeUID());
    }
    RestartBackground(view);
    if (!made) return fail();
    line->generated = true;
    line->SetHighlighted(false, false);
    // Every image the line applies to gets an owning pointer to the same object. DeleteMPRLine
    // relies on this when it releases them one by one.
    for (int i = 0; i < view.GetImageCount(); ++i)
        if (line->AppliesTo(i))
            if (CImageAttributes* a = view.GetImageAttributes(i)) tools::GraphicsOf(*a).measurements.emplace_back(line);
    return true;
}

// Computes one image of the series the view shows. A volume display in another view of the window
// that owns this series is asked first, and its result is final even when false. Otherwise the
// line that made the series does it through the engine.
bool UpdateMPRImage(SeriesView& view, CImage& image) {
    bool computed = false, asked = false;
    ForEachView(view, [&](SeriesView& v) {
        // Once one volume has been asked, the remaining views are skipped, so the image is
        // computed at most once.
        if (asked || &v == &view || !v.GetSeries() || !v.IsVolumeMode()) return;
        VolumeDisplay* volume = GetVolumeDisplay(v);
        // the volume whose MPR series the view shows
        if (!volume || !volume->HasVolume() || volume->GetMPRSeries() != view.GetSeries()) return;
        asked = true;
        computed = volume->ComputeImage(image);
    });
    if (asked) return computed;
    CMPRTool* line = FindMPRTool(view);
    if (!line || !MprEnv().engine) return false;
    // The position is found by address among the view's images. With an imageCount of 20,
    // positions 0 to 19 are accepted, and -1 for an image not found is refused.
    const int index = [&] {
        for (int i = 0; i < view.GetImageCount(); ++i)
            if (view.GetImage(i) == &image) return i;
        return -1;
    }();
    if (index < 0 || index >= line->imageCount) return false;
    return MprEnv().engine->ComputeImage(*line, image);
}

// Keeps an MPR view and the line behind it on the same slice. With followLine the view moves to
// the line's slice, without it the line moves to the view's. Views that show no MPR series, or
// have a volume display themselves, are left alone.
void SyncMPRLines(SeriesView& view, bool followLine) {
    if (!view.GetSeries() || view.GetSeries()->GetSeriesType() != CSeriesNode::SERIES_MPR || GetVolumeDisplay(view)) return;
    ViewWindow* window = view.GetSeriesWindow();
    if (!window) return;
    for (int i = 0; i < window->GetViewCount(); ++i) {
        SeriesView* other = window->GetView(i);
        if (!other || other == &view) continue;
        if (VolumeDisplay* volume = GetVolumeDisplay(*other)) {
            if (volume->IsMPROn() && volume->GetMPRSeries() == view.GetSeries()) {
                // Where a volume display made the series, its slice leads whatever followLine
                // says, and the search ends there.
                view.SetCurrentImageIndex(volume->GetCurrentImageIndex());
                view.SetFirstImageIndex(view.GetCurrentImageIndex());
                return;
            }
            continue;
        }
        // The running tile number is split into row and column: with 3 columns, tile 4 is row 1,
        // column 1.
        for (int t = 0; t < other->GetTileCount(); ++t) {
            tools::ImageGraphics* g =
                tools::FindGraphics(other->GetTileAttributes(t / other->GetTileColumns(), t % other->GetTileColumns()));
            if (!g) continue;
            for (auto& m : g->measurements) {
                if (m->GetKind() != tools::kKindMPRLine) continue;
                auto* line = static_cast<CMPRTool*>(m.get());
                if (line->mprSeries != view.GetSeries()) {
                    // Lines of other series lose their selection, so the selected one is the line
                    // of the series in this view.
                    line->SetSelected(false, true);
                    other->UpdateView();
                } else if (followLine) {
                    view.SetCurrentImageIndex(line->sliceIndex);
                    // The slice index may be negative, but the first image shown is held at 0 or
                    // above.
                    view.SetFirstImageIndex(std::max(0, line->sliceIndex));
                    view.MarkDirty();
                    view.UpdateView();
                } else if (view.GetCurrentImageIndex() >= 0 && view.GetCurrentImageIndex() < line->sliceCount) {
                    // Here the view leads. A view index outside the line's slices never gets this
                    // far, so the engine is not sent to a slice that does not exist.
                    other->MarkDirty();
                    if (MprEnv().engine) MprEnv().engine->MoveToSlice(*line, view.GetCurrentImageIndex());
                    line->sliceIndex = view.GetCurrentImageIndex();
                    line->SetSelected(true, true);
                    other->UpdateView();
                }
            }
        }
    }
}

// ---- volume display

VolumeDisplay* GetVolumeDisplay(const SeriesView& view) {
    // The helper may be of another type or null. Both give null here, and so does a view without
    // settings.
    CSeriesSettings* settings = view.GetSeriesSettings();
    return settings ? dynamic_cast<VolumeDisplay*>(settings->helper) : nullptr;
}

// Switches the MPR inside a volume display. Switching on makes a series and starts the MPR on a
// copy of the current image. Switching off first asks whether to keep the series, and a cancelled
// storage dialog leaves everything as it was.
void OnToggleMPR(SeriesView& view, bool redraw) {
    VolumeDisplay* volume = GetVolumeDisplay(view);
    if (!volume || volume->UsesPluginRenderer()) return;
    CStudyNode* study = StudyOf(view);
    if (!volume->IsMPROn()) {
        CSeriesNode* source = FindSeriesOfImage(study, view.GetCurrentImage());
        if (!source) return;
        // A reference into the view's state, raised after the series exists, so a failed attempt
        // uses up no number. With the counter at 2, the series is number 3 and the copied image's
        // UID ends in ".3".
        int& counter = view.MprState().mprCounter;
        MPRSeries* series = MakeMPRSeries(study, source, counter + 1);
        if (!series) return;
        ++counter;
        CImage* image = volume->CopyCurrentImage(source->GetSeriesUID() + "." + std::to_string(counter));
        if (image) {
            image->seriesDescription = series->displayText;
            image->seriesNumber = source->GetSeriesNumberText();
            series->AddImage(image->sopInstanceUID, image);
        }
        volume->SetDisplayMode(6);
        volume->StartMPR(image, series);
        view.UpdateView();
        return;
    }
    CSeriesNode* series = volume->GetMPRSeries();
    const std::string name = QuestionName(series);
    const int reply = Ask(Fill(MprText(280), &name, nullptr));
    if (reply == kAnswerYes && series && MprEnv().engine) {
        // The images are rendered before the dialog opens, so that the whole series is there to be
        // stored.
        volume->RenderAllMPRImages(series);
        // storing cancelled: the MPR display and its series stay
        if (MprEnv().engine->ShowStorageDialog(nullptr, series) == kAnswerStoreCancel) return;
    }
    if ((reply == kAnswerYes || reply == kAnswerNo) && series) {
        volume->StopMPR();  // the display lets go of the series before it goes
        ClearViewsShowing(view, series, reply == kAnswerYes ? StoredSeriesOf(series) : nullptr);
        if (CStudyNode* owner = series->GetParent()) owner->RemoveSeries(series->GetNodeUID());
    }
    volume->StopMPR();
    volume->SetDisplayMode(6);
    // ToggleVolumeDisplay passes false, as it redraws the view itself once the volume is gone.
    if (redraw) ForEachView(view, [](SeriesView& v) { v.MarkDirty(), v.UpdateView(); });
}

// Switches a view between its images and the volume display. On the way in the settings are
// copied, the volume is loaded and the view is reset; on the way out the helper is released and
// the copied settings are put back.
void ToggleVolumeDisplay(SeriesView& view) {
    const bool playing = MprEnv().stopCine && MprEnv().stopCine();
    // Its destructor restarts the cine on every return below, but only if stopCine reported that
    // one was playing.
    struct Resume {
        bool on;
        ~Resume() {
            if (on && MprEnv().resumeCine) MprEnv().resumeCine();
        }
    } resume{playing};
    CSeriesSettings* settings = view.GetSeriesSettings();
    MprViewState& state = view.MprState();
    if (settings && view.IsVolumeMode()) {
        // The MPR has to end before the helper is released, because OnToggleMPR reaches the volume
        // through that helper.
        if (VolumeDisplay* volume = GetVolumeDisplay(view); volume && volume->IsMPROn()) OnToggleMPR(view, false);
        settings->ReleaseHelper();
        view.SetVolumeMode(false);
        // The tools belong to the selected view, so switching off the volume in another view
        // leaves them alone.
        if (contracts::MainFrame* frame = contracts::Shell().frame; frame && view.IsSelected()) UseVolumeTools(*frame, false);
        if (state.savedSettings) {
            settings->CopyFrom(*state.savedSettings);
            // The copy refers to the saved set's helper, which is none; the saved set goes now.
            settings->helper = nullptr;
            state.savedSettings->helper = nullptr;
            state.savedSettings.reset();
        }
        view.MarkDirty();
        view.UpdateView();
        return;
    }
    if (!settings) {
        Message(MprText(326), 0x30);
        return;
    }
    if (view.GetSeries() && view.GetSeries()->GetSeriesType() == CSeriesNode::SERIES_MPR) {
        Message(MprText(328), 0x30);
        return;
    }
    settings->ReleaseHelper();
    if (GraphicInput* in = state.input) {
        bool cancelled = false;
        // A cancel ends the switch before the settings are saved or a volume is made.
        in->DeleteAllGraphics(nullptr, false, false, &cancelled);
        if (cancelled) return;
    }
    // Taken before the volume changes the settings. The copy's helper is nulled, so the saved set
    // never refers to the volume display that is installed later.
    state.savedSettings = std::make_unique<CSeriesSettings>(*settings);
    state.savedSettings->helper = nullptr;
    const int renderMode = MprEnv().volumeRenderingOption == 1 ? 4 : 0;
    std::unique_ptr<VolumeDisplay> volume;
    try {
        // A missing factory gives null and ends in the same message as a lack of memory. In both
        // cases the saved settings are dropped, as there is nothing to go back from.
        volume = MprEnv().makeVolume ? MprEnv().makeVolume() : nullptr;
    } catch (const std::bad_alloc&) {
        volume.reset();
        Message(MprText(327), 0x10);
        state.savedSettings.reset();
        return;
    }
    if (!volume) {
        Message(MprText(327), 0x10);
        state.savedSettings.reset();
        return;
    }
    VolumeDisplay* raw = volume.get();
    // Ownership passes to the settings here, and raw is just for the calls that follow. After
    // ReleaseHelper on a failed load it must not be used again.
    settings->helper = volume.release();
    StopBackground(view);
    raw->SetView(&view);
    const bool loaded = raw->Load(view.GetSeries(), renderMode);
    if (!loaded) {
        settings->ReleaseHelper();
        view.SetVolumeMode(false);
        state.savedSettings.reset();
    }
    // Runs for a failed load too, so the views get their preloading back before the early return.
    RestartBackground(view);
    if (!loaded) {
        view.MarkDirty();
        view.UpdateView();
        return;
    }
    // The graphics are cleared again once the load has succeeded, this time with prompting off and
    // no way to cancel.
    if (GraphicInput* in = state.input) {
        bool noPrompt = true;
        in->DeleteAllGraphics(&noPrompt, false, true, nullptr);
    }
    // Pan, zoom and tiles of the flat images do not carry over: the volume starts unshifted, at
    // zoom 1, in a single tile. The saved settings keep the earlier display state for the way
    // back.
    view.SetPanX(0);
    view.SetPanY(0);
    view.SetZoom(1.0f);
    view.SetTileFormat(1, 1);
    view.MarkDirty();
    view.SetSelected(true);
    view.SetVolumeMode(true);
    // the view was selected before it showed the volume: its tools follow as a selection's would
    if (contracts::MainFrame* frame = contracts::Shell().frame) UseVolumeTools(*frame, true);
    view.UpdateView();
}

}  // namespace korvia::viewer::view
