// Dialog bases that can place themselves, when shown, by a chosen method: centred on the mouse
// cursor inside the work area of the cursor's screen, or where they are.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

#include "korvia/sitebase/SmartPosition.h"

class QTabWidget;
class QShowEvent;

namespace korvia::sitebase {

// Moves `window` by `method` (only SMART_POSITION_AT_CURSOR moves it).
void PlaceWindow(QWidget* window, SmartPositionMethod method);

class SmartPositionDialog : public QDialog {
public:
    explicit SmartPositionDialog(QWidget* parent = nullptr);
    ~SmartPositionDialog() override;

    // Takes effect at the next showing.
    void SetSmartPositionMethod(SmartPositionMethod method) { m_eSmartPositionMethod = method; }
    SmartPositionMethod GetSmartPositionMethod() const { return m_eSmartPositionMethod; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    SmartPositionMethod m_eSmartPositionMethod = SMART_POSITION_NONE;
};

// A dialog of pages on tabs.
class SmartPositionPropertySheet : public QDialog {
public:
    SmartPositionPropertySheet(const QString& caption = {}, QWidget* parent = nullptr, int selectPage = 0);
    // With a watermark shown beside the pages and a header picture above them.
    SmartPositionPropertySheet(const QString& caption, QWidget* parent, int selectPage, const QPixmap& watermark,
                               const QPixmap& header);
    ~SmartPositionPropertySheet() override;

    void AddPage(QWidget* page, const QString& title);
    QTabWidget* Pages() const { return pages_; }

    void SetSmartPositionMethod(SmartPositionMethod method) { m_eSmartPositionMethod = method; }
    SmartPositionMethod GetSmartPositionMethod() const { return m_eSmartPositionMethod; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Build(const QString& caption, const QPixmap* watermark, const QPixmap* header);

    QTabWidget* pages_ = nullptr;
    int selectPage_ = 0;
    SmartPositionMethod m_eSmartPositionMethod = SMART_POSITION_NONE;
};

}  // namespace korvia::sitebase
