/*
 * Builds a strip of one Apply button and three radio buttons, and turns their clicks into events
 * for the connected sinks. Checking one radio does not uncheck the others: the host answers a
 * navigation event with CheckActivePage, which sets all three. Layout keeps the radios against the
 * right edge whenever the strip changes size.
 */
#include "korvia/protocols/controls/PageNavigatorCtrl.h"

#include <QPushButton>
#include <QResizeEvent>

namespace korvia::protocols::controls {

PageNavigatorCtrl::PageNavigatorCtrl(QWidget* parent) : QWidget(parent), apply_(new QPushButton(this)) {
    static const char* const kCaptions[kPages] = {"Definition", "Data matching", "Saving"};
    apply_->setText(QString::fromUtf8("应用"));
    apply_->setGeometry(0, 0, kChildWidth, kHeight);
    QObject::connect(apply_, &QPushButton::clicked, this, [this] {
        for (const auto& sink : applySinks_) Fire(sink);
    });
    for (long i = 0; i < kPages; ++i) {
        auto* radio = new OwnerDrawnRadioButton(this);
        radio->put_Caption(kCaptions[i]);
        // Starting positions 190, 325 and 460, which hold until a resize event brings Layout into
        // play.
        radio->setGeometry(static_cast<int>(127 * 3 / 2 + i * kChildWidth), 0, kChildWidth, kHeight);
        // The index is captured by value because the loop variable is gone by the time of a click.
        // The radio is a child of this widget, so the captured pointer outlives its use.
        radio->Advise([this, i] {
            for (const auto& sink : navigateSinks_) Fire([&] { sink(i); });
        });
        radios_[static_cast<std::size_t>(i)] = radio;
    }
    setMinimumHeight(kHeight);
    resize(kWidth, kHeight);
}

QWidget* PageNavigatorCtrl::Child(int id) const {
    if (id == kApplyId) return apply_;
    // Ids outside the radios' range become an index that Radio answers with null: 201 gives -1 and
    // 206 gives 4.
    return Radio(id - kFirstRadioId);
}

OwnerDrawnRadioButton* PageNavigatorCtrl::Radio(long index) const {
    return index >= 0 && index < kPages ? radios_[static_cast<std::size_t>(index)] : nullptr;
}

HRESULT PageNavigatorCtrl::EnableNavigationToPage(long index, VariantBool enable) {
    // An unknown index is ignored and still reported as S_OK, unlike in SetRadioButtonCaption.
    if (OwnerDrawnRadioButton* radio = Radio(index)) radio->setEnabled(enable == kVariantTrue);
    return S_OK;
}

HRESULT PageNavigatorCtrl::EnableApplyButton(VariantBool enable) {
    apply_->setEnabled(enable == kVariantTrue);
    return S_OK;
}

HRESULT PageNavigatorCtrl::CheckActivePage(long index) {
    for (long i = 0; i < kPages; ++i) {
        // An index outside 0 to 2 matches no radio and so unchecks them all. put_Checked does not
        // repaint, hence the update that follows.
        HRESULT hr = radios_[static_cast<std::size_t>(i)]->put_Checked(i == index ? kVariantTrue : kVariantFalse);
        if (Failed(hr)) return hr;
        radios_[static_cast<std::size_t>(i)]->InnerButton()->update();
    }
    return S_OK;
}

HRESULT PageNavigatorCtrl::SetRadioButtonCaption(long index, const char* caption) {
    if (!caption) return E_POINTER;
    OwnerDrawnRadioButton* radio = Radio(index);
    if (!radio) return E_NOINTERFACE;
    return radio->put_Caption(caption);
}

HRESULT PageNavigatorCtrl::SetApplyButtonCaption(const char* caption) {
    if (!caption) return E_POINTER;
    apply_->setText(QString::fromUtf8(caption));
    return S_OK;
}

HRESULT PageNavigatorCtrl::SetFont(const char* faceName, long fontSize) {
    // Checked before the loop, so bad arguments leave every button's font as it was.
    if (!faceName) return E_POINTER;
    if (fontSize <= 0) return E_INVALIDARG;
    for (OwnerDrawnRadioButton* radio : radios_) {
        HRESULT hr = radio->SetFont(faceName, fontSize);
        if (Failed(hr)) return hr;
        radio->InnerButton()->update();
    }
    apply_->setFont(CaptionFont(faceName, fontSize, logicalDpiY()));
    apply_->update();
    return S_OK;
}

void PageNavigatorCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Layout(event->size().width(), event->size().height());
}

void PageNavigatorCtrl::Layout(int width, int height) {
    apply_->setGeometry(0, apply_->y(), apply_->width(), height);
    for (int i = 0; i < kPages; ++i) {
        OwnerDrawnRadioButton* radio = radios_[static_cast<std::size_t>(i)];
        const int id = kFirstRadioId + i;
        // The factor is 3, 2 and 1 for the three ids, so the last radio ends at the right edge. At
        // a width of 597 with radios of 135 the left edges are 192, 327 and 462.
        radio->setGeometry(width - (kApplyId - id) * radio->width(), radio->y(), radio->width(), height);
    }
}

}  // namespace korvia::protocols::controls
