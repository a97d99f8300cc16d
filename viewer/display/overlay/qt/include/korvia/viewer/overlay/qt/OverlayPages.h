// The overlay options page, the window/level presets page and the curve picker as plain Qt
// widgets over their presenters. The pages implement PreferencePage for the preferences sheet.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>

#include "korvia/viewer/overlay/LUTPicker.h"
#include "korvia/viewer/overlay/MarkerPage.h"
#include "korvia/viewer/overlay/OverlayPage.h"
#include "korvia/viewer/overlay/WLPresets.h"

class QPlainTextEdit;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QRadioButton;
class QPushButton;
class QCheckBox;

namespace korvia::viewer::ui::qt {
class CEasyListCtrl;
}

namespace korvia::viewer::qt {

class OverlayPageWidget : public QWidget, public PreferencePage {
public:
    OverlayPageWidget(COverlayManager* manager, COverlayPage::Hooks hooks, QWidget* parent = nullptr);
    std::string Name() const override { return page_.Name(); }
    bool LoadForModality(const std::string& modality) override;
    bool SaveForModality() override;

    COverlayPage& Page() { return page_; }
    QPlainTextEdit* DefinitionBox() const { return definition_; }
    QPlainTextEdit* LayoutBox() const { return layout_; }
    QPlainTextEdit* InformationBox() const { return information_; }
    QPushButton *defaultsButton = nullptr, *saveButton = nullptr, *revertButton = nullptr;

private:
    void FromControls();
    void ToControls();
    void HighlightError();
    COverlayPage page_;
    QPlainTextEdit *definition_, *layout_, *information_;
};

class WLPresetsPageWidget : public QWidget, public PreferencePage {
public:
    WLPresetsPageWidget(ui::XmlDocument profile, ModalityPreferences& prefs, QWidget* parent = nullptr);
    std::string Name() const override { return "Window/Level Presets"; }
    bool LoadForModality(const std::string& modality) override;
    bool SaveForModality() override;

    WLPresetsPresenter& Presenter() { return presenter_; }
    ui::qt::CEasyListCtrl* List() const { return list_; }
    QComboBox *keyBox = nullptr, *defaultBox = nullptr;
    QLineEdit *nameEdit = nullptr, *lutEdit = nullptr;
    QSpinBox *widthEdit = nullptr, *levelEdit = nullptr;
    QRadioButton *userRadio = nullptr, *imageRadio = nullptr, *dataRadio = nullptr, *windowRadio = nullptr;
    QPushButton *addButton = nullptr, *updateButton = nullptr, *deleteButton = nullptr;
    QString lastMessage;

private:
    void FromControls();
    void ToControls();
    WLPresetsPresenter presenter_;
    ui::qt::CEasyListCtrl* list_;
    bool updating_ = false;
};

// The marker page with its preview: the sample texts drawn as the marker would be, at half size.
class MarkerPageWidget : public QWidget {
public:
    // `redrawViews` redraws every series view after an OK that changed the marker.
    MarkerPageWidget(MammoMarkerSettings& settings, COverlayManager* overlay, QWidget* parent = nullptr,
                     std::function<void()> redrawViews = nullptr);
    CMarkerPrefPg& Page() { return page_; }
    // The stored settings shown again (the page is shown).
    void Reload();
    void Leave();
    QImage Preview() const;
    QCheckBox *showBox = nullptr, *pixelBox = nullptr, *percentBox = nullptr, *frameBox = nullptr, *autoSizeBox = nullptr;
    QSpinBox *horizontalEdit = nullptr, *verticalEdit = nullptr, *widthEdit = nullptr, *heightEdit = nullptr;
    QRadioButton* corners[4] = {};
    QString lastMessage;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void ToControls();
    CMarkerPrefPg page_;
    QWidget* preview_ = nullptr;
    bool updating_ = false;
};

class LUTPickerDialog : public QDialog {
public:
    LUTPickerDialog(LUTPickerHost* mainFrame, QWidget* parent = nullptr);
    ui::qt::CEasyListCtrl* List() const { return list_; }
    void Select();

private:
    CXMLLUTPicker picker_;
    ui::qt::CEasyListCtrl* list_;
};

}  // namespace korvia::viewer::qt
