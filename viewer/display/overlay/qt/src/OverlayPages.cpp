#include "korvia/viewer/overlay/qt/OverlayPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextBlock>
#include <QVBoxLayout>

#include "korvia/viewer/QtDC.h"
#include "korvia/viewer/ui/qt/EasyListCtrl.h"

namespace korvia::viewer::qt {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
// The boxes show line feeds; the documents keep the carriage returns.
QString Shown(const std::string& s) { return Q(s).replace("\r\n", "\n"); }
std::string Kept(const QString& s) { return S(QString(s).replace("\n", "\r\n")); }

QPlainTextEdit* XmlBox(QWidget* parent, bool readOnly) {
    auto* box = new QPlainTextEdit(parent);
    box->setReadOnly(readOnly);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono("DejaVu Sans Mono");
    mono.setStyleHint(QFont::Monospace);
    box->setFont(mono);
    return box;
}
}  // namespace

OverlayPageWidget::OverlayPageWidget(COverlayManager* manager, COverlayPage::Hooks hooks, QWidget* parent)
    : QWidget(parent), page_(manager, std::move(hooks)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Display item definition"), this));
    definition_ = XmlBox(this, false);
    layout->addWidget(definition_, 3);
    layout->addWidget(new QLabel(tr("Overlay text of the modality"), this));
    layout_ = XmlBox(this, false);
    layout->addWidget(layout_, 4);
    layout->addWidget(new QLabel(tr("Information"), this));
    information_ = XmlBox(this, true);
    information_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(information_, 2);
    auto* buttons = new QHBoxLayout();
    defaultsButton = new QPushButton(tr("Use Defaults"), this);
    saveButton = new QPushButton(tr("Save"), this);
    revertButton = new QPushButton(tr("Revert"), this);
    buttons->addWidget(defaultsButton);
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(revertButton);
    layout->addLayout(buttons);
    connect(saveButton, &QPushButton::clicked, this, [this] {
        FromControls();
        const bool ok = page_.Save();
        ToControls();
        if (!ok) HighlightError();
    });
    connect(revertButton, &QPushButton::clicked, this, [this] {
        FromControls();
        page_.Revert();
        ToControls();
    });
    connect(defaultsButton, &QPushButton::clicked, this, [this] {
        FromControls();
        page_.UseDefaults();
        ToControls();
    });
}

void OverlayPageWidget::FromControls() {
    page_.definitionText = Kept(definition_->toPlainText());
    page_.layoutText = Kept(layout_->toPlainText());
}

void OverlayPageWidget::ToControls() {
    definition_->setPlainText(Shown(page_.definitionText));
    layout_->setPlainText(Shown(page_.layoutText));
    information_->setPlainText(Shown(page_.information));
    information_->verticalScrollBar()->setValue(information_->verticalScrollBar()->maximum());
}

void OverlayPageWidget::HighlightError() {
    const int caret = page_.ErrorCaret();
    if (caret < 0) return;
    QPlainTextEdit* box = page_.ErrorControl() == kDefinitionBox ? definition_ : layout_;
    const std::string& text = page_.ErrorControl() == kDefinitionBox ? page_.definitionText : page_.layoutText;
    // The box shows no carriage returns: count the caret without them.
    int shown = caret;
    for (int i = 0; i < caret && i < static_cast<int>(text.size()); ++i)
        if (text[static_cast<std::size_t>(i)] == '\r') --shown;
    box->setFocus();
    QTextCursor cursor = box->textCursor();
    cursor.setPosition(std::min(shown, static_cast<int>(box->toPlainText().size())));
    box->setTextCursor(cursor);
    box->ensureCursorVisible();
}

bool OverlayPageWidget::LoadForModality(const std::string& modality) {
    page_.LoadForModality(modality);
    ToControls();
    if (page_.ErrorControl() == kLayoutBox) HighlightError();
    return true;
}

bool OverlayPageWidget::SaveForModality() {
    FromControls();
    const bool ok = page_.SaveForModality();
    ToControls();
    if (!ok) HighlightError();
    return ok;
}

WLPresetsPageWidget::WLPresetsPageWidget(ui::XmlDocument profile, ModalityPreferences& prefs, QWidget* parent)
    : QWidget(parent),
      presenter_(std::move(profile), prefs, [this](const std::string& m) {
          lastMessage = Q(m);
          if (isVisible()) QMessageBox::information(this, windowTitle(), lastMessage);
      }) {
    auto* grid = new QGridLayout(this);
    list_ = new ui::qt::CEasyListCtrl(this);
    list_->AddColumn(tr("Key"), 0, 0);
    list_->AddColumn(tr("Preset"), 1, 120);
    list_->AddColumn(tr("Window"), 2, 1);
    list_->AddColumn(tr("Level"), 3, 1);
    grid->addWidget(list_, 0, 0, 1, 4);
    keyBox = new QComboBox(this);
    for (int k = 3; k <= 12; ++k) keyBox->addItem(QString("F%1").arg(k), k);
    grid->addWidget(new QLabel(tr("Key"), this), 1, 0);
    grid->addWidget(keyBox, 1, 1);
    defaultBox = new QComboBox(this);
    grid->addWidget(new QLabel(tr("Default"), this), 1, 2);
    grid->addWidget(defaultBox, 1, 3);
    userRadio = new QRadioButton(tr("User defined"), this);
    imageRadio = new QRadioButton(tr("Image defined"), this);
    grid->addWidget(userRadio, 2, 0, 1, 2);
    grid->addWidget(imageRadio, 2, 2, 1, 2);
    nameEdit = new QLineEdit(this);
    widthEdit = new QSpinBox(this);
    widthEdit->setRange(0, 65535);
    levelEdit = new QSpinBox(this);
    levelEdit->setRange(-99999, 99999);
    grid->addWidget(new QLabel(tr("Preset"), this), 3, 0);
    grid->addWidget(nameEdit, 3, 1);
    grid->addWidget(new QLabel(tr("Window"), this), 4, 0);
    grid->addWidget(widthEdit, 4, 1);
    grid->addWidget(new QLabel(tr("Level"), this), 5, 0);
    grid->addWidget(levelEdit, 5, 1);
    lutEdit = new QLineEdit(this);
    dataRadio = new QRadioButton(tr("Data LUT"), this);
    windowRadio = new QRadioButton(tr("Window"), this);
    auto* lutGroup = new QWidget(this);
    auto* lutLayout = new QHBoxLayout(lutGroup);
    lutLayout->setContentsMargins(0, 0, 0, 0);
    lutLayout->addWidget(dataRadio);
    lutLayout->addWidget(windowRadio);
    grid->addWidget(new QLabel(tr("LUT"), this), 3, 2);
    grid->addWidget(lutEdit, 3, 3);
    grid->addWidget(lutGroup, 4, 3);
    addButton = new QPushButton(tr("Add"), this);
    updateButton = new QPushButton(tr("Update"), this);
    deleteButton = new QPushButton(tr("Delete"), this);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(addButton);
    buttons->addWidget(updateButton);
    buttons->addWidget(deleteButton);
    grid->addLayout(buttons, 6, 0, 1, 4);

    auto act = [this](auto&& f) {
        return [this, f] {
            if (updating_) return;
            FromControls();
            f();
            ToControls();
        };
    };
    connect(addButton, &QPushButton::clicked, this, act([this] { presenter_.Add(); }));
    connect(updateButton, &QPushButton::clicked, this, act([this] { presenter_.Update(); }));
    connect(deleteButton, &QPushButton::clicked, this, act([this] { presenter_.Delete(); }));
    connect(list_, &QTreeWidget::itemSelectionChanged, this, act([this] { presenter_.SelectRow(list_->GetNextSelectedItem(-1)); }));
    connect(keyBox, &QComboBox::activated, this, act([this] { presenter_.ChooseKey(keyBox->currentData().toInt()); }));
    connect(defaultBox, &QComboBox::activated, this, act([this] { presenter_.ChooseDefault(defaultBox->currentIndex()); }));
    for (QRadioButton* r : {userRadio, imageRadio, dataRadio, windowRadio})
        connect(r, &QRadioButton::toggled, this, act([] {}));
}

void WLPresetsPageWidget::FromControls() {
    const int key = keyBox->currentIndex() < 0 ? -1 : keyBox->currentData().toInt();
    presenter_.chosenKey = key;
    presenter_.name = S(nameEdit->text());
    presenter_.width = widthEdit->value();
    presenter_.level = levelEdit->value();
    presenter_.lutName = S(lutEdit->text());
    presenter_.userDefined = userRadio->isChecked();
    presenter_.dataLut = dataRadio->isChecked();
}

void WLPresetsPageWidget::ToControls() {
    updating_ = true;
    list_->clear();
    int r = 0;
    for (const auto& row : presenter_.Rows()) {
        list_->SetItemText(Q(row.key), r, 0);
        list_->SetCellText(Q(row.preset), r, 1);
        list_->SetCellText(Q(row.window), r, 2);
        list_->SetCellText(Q(row.level), r, 3);
        ++r;
    }
    if (presenter_.SelectedRow() >= 0) list_->SetItemSelected(presenter_.SelectedRow(), true);
    keyBox->setCurrentIndex(presenter_.chosenKey >= 3 ? keyBox->findData(presenter_.chosenKey) : -1);
    defaultBox->clear();
    for (const auto& e : presenter_.DefaultEntries()) defaultBox->addItem(Q(e));
    defaultBox->setCurrentIndex(presenter_.defaultEntry);
    nameEdit->setText(Q(presenter_.name));
    widthEdit->setValue(presenter_.width);
    levelEdit->setValue(presenter_.level);
    lutEdit->setText(Q(presenter_.lutName));
    userRadio->setChecked(presenter_.userDefined);
    imageRadio->setChecked(!presenter_.userDefined);
    dataRadio->setChecked(presenter_.dataLut);
    windowRadio->setChecked(!presenter_.dataLut);
    const bool keyChosen = presenter_.chosenKey >= 0;
    nameEdit->setEnabled(keyChosen && presenter_.userDefined);
    widthEdit->setEnabled(keyChosen && presenter_.userDefined);
    levelEdit->setEnabled(keyChosen && presenter_.userDefined);
    lutEdit->setEnabled(keyChosen && !presenter_.userDefined);
    dataRadio->setEnabled(!presenter_.userDefined);
    windowRadio->setEnabled(!presenter_.userDefined);
    addButton->setEnabled(presenter_.AddEnabled());
    updateButton->setEnabled(presenter_.UpdateEnabled());
    deleteButton->setEnabled(presenter_.DeleteEnabled());
    updating_ = false;
}

bool WLPresetsPageWidget::LoadForModality(const std::string& modality) {
    presenter_.LoadForModality(modality);
    ToControls();
    return true;
}

bool WLPresetsPageWidget::SaveForModality() {
    FromControls();
    return presenter_.SaveForModality();
}

MarkerPageWidget::MarkerPageWidget(MammoMarkerSettings& settings, COverlayManager* overlay, QWidget* parent,
                                   std::function<void()> redrawViews)
    : QWidget(parent),
      page_(settings, overlay, [this](const std::string& m) {
          lastMessage = Q(m);
          if (isVisible()) QMessageBox::information(this, windowTitle(), lastMessage);
      }, std::move(redrawViews)) {
    auto* grid = new QGridLayout(this);
    showBox = new QCheckBox(tr("Show marker"), this);
    pixelBox = new QCheckBox(tr("Offsets in pixels"), this);
    percentBox = new QCheckBox(tr("Offsets in percent"), this);
    frameBox = new QCheckBox(tr("Frame"), this);
    autoSizeBox = new QCheckBox(tr("Size to the texts"), this);
    auto spin = [this](int max) {
        auto* s = new QSpinBox(this);
        s->setRange(-1000, max);
        return s;
    };
    horizontalEdit = spin(100000);
    verticalEdit = spin(100000);
    widthEdit = spin(100000);
    heightEdit = spin(100000);
    const char* names[] = {"Top left", "Top right", "Bottom left", "Bottom right"};
    for (int i = 0; i < 4; ++i) {
        corners[i] = new QRadioButton(tr(names[i]), this);
        grid->addWidget(corners[i], 5 + i / 2, i % 2);
    }
    grid->addWidget(showBox, 0, 0);
    grid->addWidget(pixelBox, 1, 0);
    grid->addWidget(percentBox, 1, 1);
    grid->addWidget(new QLabel(tr("Horizontal"), this), 2, 0);
    grid->addWidget(horizontalEdit, 2, 1);
    grid->addWidget(new QLabel(tr("Vertical"), this), 3, 0);
    grid->addWidget(verticalEdit, 3, 1);
    grid->addWidget(frameBox, 4, 0);
    grid->addWidget(autoSizeBox, 4, 1);
    grid->addWidget(new QLabel(tr("Width"), this), 7, 0);
    grid->addWidget(widthEdit, 7, 1);
    grid->addWidget(new QLabel(tr("Height"), this), 8, 0);
    grid->addWidget(heightEdit, 8, 1);
    preview_ = new QWidget(this);
    preview_->setMinimumSize(160, 160);
    grid->addWidget(preview_, 0, 2, 9, 1);

    auto act = [this](auto&& f) {
        return [this, f] {
            if (updating_) return;
            f();
            ToControls();
        };
    };
    connect(showBox, &QCheckBox::toggled, this, act([this] { page_.SetShown(showBox->isChecked()); }));
    connect(pixelBox, &QCheckBox::toggled, this, act([this] { page_.SetPixelUnit(pixelBox->isChecked()); }));
    connect(percentBox, &QCheckBox::toggled, this, act([this] { page_.SetPercentUnit(percentBox->isChecked()); }));
    connect(frameBox, &QCheckBox::toggled, this, act([this] { page_.fields.frame = frameBox->isChecked(); page_.changed = true; }));
    connect(autoSizeBox, &QCheckBox::toggled, this,
            act([this] { page_.fields.autoSize = autoSizeBox->isChecked(); page_.changed = true; }));
    connect(horizontalEdit, &QSpinBox::editingFinished, this, act([this] { page_.SetHorizontal(horizontalEdit->value()); }));
    connect(verticalEdit, &QSpinBox::editingFinished, this, act([this] { page_.SetVertical(verticalEdit->value()); }));
    connect(widthEdit, &QSpinBox::editingFinished, this, act([this] { page_.SetWidth(widthEdit->value()); }));
    connect(heightEdit, &QSpinBox::editingFinished, this, act([this] { page_.SetHeight(heightEdit->value()); }));
    for (int i = 0; i < 4; ++i)
        connect(corners[i], &QRadioButton::clicked, this, act([this, i] { page_.SetCorner(i); }));
    page_.Load();
    ToControls();
}

void MarkerPageWidget::ToControls() {
    updating_ = true;
    showBox->setChecked(page_.shown);
    pixelBox->setChecked(page_.pixelUnit);
    percentBox->setChecked(page_.percentUnit);
    frameBox->setChecked(page_.fields.frame != 0);
    autoSizeBox->setChecked(page_.fields.autoSize != 0);
    horizontalEdit->setValue(page_.horizontal);
    verticalEdit->setValue(page_.vertical);
    widthEdit->setValue(page_.fields.width);
    heightEdit->setValue(page_.fields.height);
    for (int i = 0; i < 4; ++i) corners[i]->setChecked(page_.corner == i);
    for (QWidget* w : std::initializer_list<QWidget*>{pixelBox, percentBox, frameBox, autoSizeBox, corners[0], corners[1],
                                                      corners[2], corners[3]})
        w->setEnabled(page_.shown);
    horizontalEdit->setEnabled(page_.OffsetsEnabled());
    verticalEdit->setEnabled(page_.OffsetsEnabled());
    widthEdit->setEnabled(page_.shown && !page_.fields.autoSize);
    heightEdit->setEnabled(page_.shown && !page_.fields.autoSize);
    updating_ = false;
    update();
}

void MarkerPageWidget::Reload() {
    page_.Load();
    ToControls();
}

void MarkerPageWidget::Leave() { page_.Leave(); }

QImage MarkerPageWidget::Preview() const {
    const QSize size = preview_->size().expandedTo(QSize(160, 160));
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    if (!page_.shown) return image;
    CQtDC dc(image);
    dc.SetTextColor(0xFFFFFF);
    MarkerFields f = page_.fields;
    f.offsetUnit = page_.pixelUnit ? 0 : page_.percentUnit ? 1 : 2;
    f.corner = page_.corner;
    // Half the size: pixel offsets and a fixed box are halved, percent offsets kept, none when following text.
    f.horizontal = f.offsetUnit == 0 ? page_.horizontal / 2 : f.offsetUnit == 1 ? page_.horizontal : 0;
    f.vertical = f.offsetUnit == 0 ? page_.vertical / 2 : f.offsetUnit == 1 ? page_.vertical : 0;
    f.width /= 2;
    f.height /= 2;
    const RECT area{0, 0, size.width(), size.height()};
    CMarker marker(&dc, &area, nullptr, f.Text());
    marker.SetTexts("R", "CC");
    marker.Draw();
    return image;
}

void MarkerPageWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(preview_->geometry().topLeft(), Preview());
}

LUTPickerDialog::LUTPickerDialog(LUTPickerHost* mainFrame, QWidget* parent) : QDialog(parent), picker_(mainFrame) {
    setWindowTitle(tr("Other Lookup Tables"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    list_ = new ui::qt::CEasyListCtrl(this);
    list_->AddColumn(tr("Curve"), 0, 160);
    layout->addWidget(list_);
    auto* buttons = new QHBoxLayout();
    auto* select = new QPushButton(tr("Select"), this);
    auto* close = new QPushButton(tr("Close"), this);
    buttons->addStretch();
    buttons->addWidget(select);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(select, &QPushButton::clicked, this, &LUTPickerDialog::Select);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { Select(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    picker_.OnInitDialog();
    int row = 0;
    for (const auto& name : picker_.Names()) list_->SetItemText(Q(name), row++, 0);
}

void LUTPickerDialog::Select() { picker_.Apply(list_->GetNextSelectedItem(-1)); }

}  // namespace korvia::viewer::qt
