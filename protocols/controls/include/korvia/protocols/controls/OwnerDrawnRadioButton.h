// A flat, button-sized radio button: its caption, and when checked a light face with a black
// arrow pointing right. It keeps its checked state, caption and font, paints them and reports
// clicks; it never unchecks its siblings. User-interface thread only.
#pragma once

#include <QPolygon>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "korvia/protocols/HResult.h"

class QPushButton;

namespace korvia::protocols::controls {

// The automation boolean: only -1 is true.
using VariantBool = short;
inline constexpr VariantBool kVariantTrue = -1, kVariantFalse = 0;

// Where the painting puts the arrow and the caption on a face of height h.
struct RadioFace {
    QPolygon arrow;   // (3, h/4), (3, h - h/4), (h/3, h/2)
    QPoint caption;   // x h/2, y h/2 - text height/2 (the text's top)
};
RadioFace RadioFaceFor(int height, int textHeight);

// The face and size of a font request: the face cut to the 31 characters a font name holds, the
// pixel height MulDiv(points, dots per inch, 72).
QFont CaptionFont(const std::string& faceName, long points, int dotsPerInch);

class OwnerDrawnRadioButton : public QWidget {
public:
    explicit OwnerDrawnRadioButton(QWidget* parent = nullptr);

    HRESULT get_Checked(VariantBool* value) const;
    // Checked only for kVariantTrue; no repaint.
    HRESULT put_Checked(VariantBool value);
    // E_POINTER for a null face, E_INVALIDARG for a size of 0 or less; takes effect at the next
    // painting.
    HRESULT SetFont(const char* faceName, long fontSize);
    HRESULT put_Caption(const std::string& caption);
    HRESULT get_Caption(std::string* caption) const;

    bool IsChecked() const { return checked_; }
    const std::string& Caption() const { return caption_; }
    // BNClicked: every sink in the order it was connected.
    void Advise(std::function<void()> sink) { sinks_.push_back(std::move(sink)); }
    // Paints the face as the inner button shows it.
    void PaintFace(QPainter& painter, const QRect& rect) const;
    QPushButton* InnerButton() const { return inner_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void Clicked();

    bool checked_ = false;
    std::string caption_;
    std::string faceName_;
    long fontSize_ = 0;
    QPushButton* inner_;
    std::vector<std::function<void()>> sinks_;
};

}  // namespace korvia::protocols::controls
