#include "korvia/viewer/view/PresentationGroups.h"

#include <new>
#include <utility>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"

namespace korvia::viewer::view {

namespace {
constexpr unsigned kOutOfRange = 249, kAddGroupFailed = 250, kNoMemory = 229, kCopyGroupFailed = 265;
}

Viewport::Viewport() {
    try {
        ownSettings_ = std::make_unique<CSeriesSettings>(nullptr);
    } catch (const std::bad_alloc&) {
        throw KorviaException(kNoMemory, "Viewport::Viewport() --> new CSeriesSettings(mpSeries) failed");
    }
}

Viewport::Viewport(const Viewport& other)
    : settingsInUse(other.settingsInUse), blank(other.blank), study_(other.study_), seriesUID_(other.seriesUID_),
      description_(other.description_) {
    try {
        ownSettings_ = std::make_unique<CSeriesSettings>(*other.ownSettings_);
    } catch (const std::bad_alloc&) {
        throw KorviaException(kNoMemory,
                              "Viewport::Viewport() --> new CSeriesSettings(viewport.mpSeriesSettings) failed");
    }
    ownSettings_->series = nullptr;
    ownSettings_->helper = nullptr;
}

Viewport::~Viewport() = default;

CSeriesNode* Viewport::GetSeries() const { return study_ ? study_->FindSeries(seriesUID_) : nullptr; }

void Viewport::SetSeries(CSeriesNode* series, CSeriesSettings* settings) {
    if (series) {
        settingsInUse = settings;
        study_ = series->GetParent();
        seriesUID_ = series->GetSeriesUID();
    } else {
        study_ = nullptr;
        seriesUID_.clear();
        settingsInUse = nullptr;
    }
}

Screen::Screen(int rows, int columns) { SetLayout(rows, columns); }

Screen::Screen(const Screen& other) : rows_(other.rows_), columns_(other.columns_) {
    for (const auto& v : other.viewports_) viewports_.push_back(std::make_unique<Viewport>(*v));
}

void Screen::SetLayout(int rows, int columns) {
    if (rows == rows_ && columns == columns_) return;
    if (rows < 0 || columns < 0) throw KorviaException(kOutOfRange, "Screen::SetLayout");
    rows_ = rows;
    columns_ = columns;
    const auto n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    while (viewports_.size() < n) {
        viewports_.push_back(std::make_unique<Viewport>());
        viewports_.back()->blank = true;
    }
    viewports_.resize(n);
}

Viewport* Screen::GetViewport(int row, int column) {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_)
        throw KorviaException(kOutOfRange, "Screen::GetViewport");
    return viewports_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                      static_cast<std::size_t>(column)]
        .get();
}

PresentationGroup::PresentationGroup(std::string text, int number)
    : description(std::move(text)), groupNumber(number) {}

PresentationGroup::PresentationGroup(const PresentationGroup& other)
    : description(other.description), groupNumber(other.groupNumber), residual(other.residual) {
    for (const auto& screen : other.screens_) {
        try {
            screens_.push_back(std::make_unique<Screen>(*screen));
        } catch (const std::bad_alloc&) {
            throw KorviaException(kNoMemory,
                                  "PresentationGroup::PresentationGroup --> new Screen(*rPG.mScreens[i]) failed");
        }
    }
}

PresentationGroup& PresentationGroup::operator=(const PresentationGroup& other) {
    if (&other == this) return *this;
    groupNumber = other.groupNumber;
    description = other.description;
    screens_.clear();
    auto& source = const_cast<PresentationGroup&>(other);
    for (int s = 0; s < source.GetScreenCount(); ++s) {
        Screen* from = source.GetScreen(s);
        if (!from)
            throw KorviaException(kCopyGroupFailed,
                                  "PresentationGroup::operator = --> rPG.GetScreen(screen) returned NULL");
        Screen* to = AddNewScreen(from->GetRows(), from->GetColumns());
        if (!to)
            throw KorviaException(kCopyGroupFailed,
                                  "PresentationGroup::operator = --> AddNewScreen(numRows, numColumns) returned NULL");
        for (int r = 0; r < from->GetRows(); ++r)
            for (int c = 0; c < from->GetColumns(); ++c) {
                Viewport* src = from->GetViewport(r, c);
                Viewport* dst = to->GetViewport(r, c);
                dst->SetDescription(src->GetDescription());
                dst->blank = src->blank;
                if (CSeriesNode* series = src->GetSeries()) {
                    try {
                        CSeriesSettings* copy = series->AddCopySeriesSettings(src->GetOwnSettings(), true);
                        if (copy) copy->series = series;
                        dst->SetSeries(series, copy);
                    } catch (const KorviaException&) {
                        throw KorviaException(kCopyGroupFailed, "PresentationGroup::operator = --> Out of Memory");
                    }
                }
            }
    }
    return *this;
}

Screen* PresentationGroup::GetScreen(int i) {
    if (i < 0 || i >= GetScreenCount()) throw KorviaException(kOutOfRange, "PresentationGroup::GetScreen");
    return screens_[static_cast<std::size_t>(i)].get();
}

Screen* PresentationGroup::AddNewScreen(int rows, int columns) {
    try {
        screens_.push_back(std::make_unique<Screen>(rows, columns));
    } catch (const std::bad_alloc&) {
        throw KorviaException(kNoMemory, "PresentationGroup::AddNewScreen --> new Screen(rows, columns) failed");
    }
    // A default screen's viewports are not blank.
    Screen* screen = screens_.back().get();
    for (int r = 0; r < screen->GetRows(); ++r)
        for (int c = 0; c < screen->GetColumns(); ++c) screen->GetViewport(r, c)->blank = false;
    return screen;
}

bool PresentationGroup::IsEmpty() const {
    for (const auto& screen : screens_)
        for (int r = 0; r < screen->GetRows(); ++r)
            for (int c = 0; c < screen->GetColumns(); ++c) {
                Viewport* v = screen->GetViewport(r, c);
                if (v->blank) continue;
                CSeriesNode* series = v->GetSeries();
                if (series && series->GetImageCount() > 0) return false;
            }
    return true;
}

PresentationGroup* PresentationGroupManager::GetPG(int i) {
    if (groups_.empty()) return nullptr;
    if (i < 0 || i >= GetPGCount()) throw KorviaException(kOutOfRange, "PresentationGroupManager::GetPG");
    return groups_[static_cast<std::size_t>(i)].get();
}

PresentationGroup* PresentationGroupManager::GetCurrentPG() {
    return groups_.empty() ? nullptr : groups_[static_cast<std::size_t>(current_)].get();
}

void PresentationGroupManager::SetPG(int i) {
    if (i < 0 || i >= GetPGCount()) throw KorviaException(kOutOfRange, "PresentationGroupManager::SetPG");
    current_ = i;
}

PresentationGroup* PresentationGroupManager::NextPG() {
    if (groups_.empty() || current_ >= GetPGCount() - 1) return nullptr;
    return groups_[static_cast<std::size_t>(++current_)].get();
}

PresentationGroup* PresentationGroupManager::PreviousPG() {
    if (groups_.empty() || current_ == 0) return nullptr;
    return groups_[static_cast<std::size_t>(--current_)].get();
}

PresentationGroup* PresentationGroupManager::AddNewPG(const PresentationGroup* group) {
    if (!group) throw KorviaException(kAddGroupFailed, "PresentationGroupManager::AddNewPG --> NULL == pPG");
    try {
        groups_.push_back(std::make_unique<PresentationGroup>(*group));
    } catch (const std::bad_alloc&) {
        throw KorviaException(kNoMemory, "PresentationGroupManager::AddNewPG --> new PresentationGroup(*pPG) failed");
    }
    return groups_.back().get();
}

PresentationGroup* PresentationGroupManager::AddNewPG(const std::string& description, int groupNumber) {
    try {
        groups_.push_back(std::make_unique<PresentationGroup>(description, groupNumber));
    } catch (const std::bad_alloc&) {
        throw KorviaException(
            kNoMemory,
            "PresentationGroupManager::AddNewPG --> new PresentationGroup(strDescription, groupNumber) failed");
    }
    return groups_.back().get();
}

void PresentationGroupManager::RemoveAllPGs() {
    groups_.clear();
    current_ = 0;
}

}  // namespace korvia::viewer::view
