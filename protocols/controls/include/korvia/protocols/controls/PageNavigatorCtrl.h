// The strip along the bottom of each page of the protocol builder: an Apply button on the left
// and one flat radio button per wizard page on the right. It shows what the host tells it and
// reports clicks as events; it decides nothing itself. User-interface thread only.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "korvia/protocols/controls/OwnerDrawnRadioButton.h"

class QPushButton;

namespace korvia::protocols::controls {

class PageNavigatorCtrl : public QWidget {
public:
    enum : int { kApplyId = 205, kFirstRadioId = 202, kPages = 3 };
    // The template's size in pixels (398 x 24 dialog units of an 8-point dialog font) and the
    // children's (90 x 24 units).
    static constexpr int kChildWidth = 135, kHeight = 39, kWidth = 597;

    explicit PageNavigatorCtrl(QWidget* parent = nullptr);

    HRESULT EnableNavigationToPage(long index, VariantBool enable);
    HRESULT EnableApplyButton(VariantBool enable);
    HRESULT CheckActivePage(long index);
    HRESULT SetRadioButtonCaption(long index, const char* caption);
    HRESULT SetApplyButtonCaption(const char* caption);
    HRESULT SetFont(const char* faceName, long fontSize);

    // NavigateToPage(index) and Apply: every sink in the order it was connected.
    void AdviseNavigate(std::function<void(long)> sink) { navigateSinks_.push_back(std::move(sink)); }
    void AdviseApply(std::function<void()> sink) { applySinks_.push_back(std::move(sink)); }

    // The child of a template id (202 to 205), or null.
    QWidget* Child(int id) const;
    OwnerDrawnRadioButton* Radio(long index) const;
    QPushButton* ApplyButton() const { return apply_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Layout(int width, int height);
    // One sink's failure is its own: the sinks after it still hear the event.
    template <typename Call>
    static void Fire(const Call& call) {
        try {
            call();
        } catch (...) {
        }
    }

    QPushButton* apply_;
    std::array<OwnerDrawnRadioButton*, kPages> radios_{};
    std::vector<std::function<void(long)>> navigateSinks_;
    std::vector<std::function<void()>> applySinks_;
};

}  // namespace korvia::protocols::controls
