/*
 * Builds the login window over a picture, fills it from the model and turns the pressed button
 * into the code that exec() returns. The picture is loaded first, because its size becomes the
 * window's size. OK stores the model's answer before closing, so Outcome() is meaningful only
 * after an accepted dialog; the other two buttons close with their own codes. The caller's window
 * pointer is valid from the end of construction until destruction.
 */
#include "LoginDialog.h"

#include "korvia/platform/TextResources.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"

namespace korvia::login {

namespace {

// Dialog units of the template (a 6 by 13 pixel base font) to pixels.
QRect Units(int x, int y, int width, int height) {
    // Multiplies before dividing, and the integer division drops fractions: (132, 110, 152, 14)
    // becomes x 198, y 178, width 228, height 22.
    return QRect(x * 6 / 4, y * 13 / 8, width * 6 / 4, height * 13 / 8);
}

QString InstallFolder() {
    // A missing key, a missing value and an empty value all fall through to the platform's own
    // folder.
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, kSettingsKey);
    if (key)
        if (auto folder = key->GetString("Install Dir"); folder && !folder->empty())
            return QString::fromStdString(*folder);
    return QString::fromStdString(platform::InstallDir().string());
}

QImage BuiltInPicture() {
    // The window takes this size while the controls sit at fixed places, the lowest ending at y
    // 295 and the rightmost at x 426, so a smaller picture would cut them off.
    QImage picture(759, 357, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient shade(0, 0, 0, 357);
    shade.setColorAt(0, QColor(24, 52, 92));
    shade.setColorAt(1, QColor(120, 150, 190));
    painter.fillRect(picture.rect(), shade);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(40);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 40, 759, 80), Qt::AlignCenter, "Korvia");
    return picture;
}

}  // namespace

// A control's caption from the module's text table, else its base text.
static QString Caption(unsigned id, const char* base) {
    // Loaded once, at the first caption, and then reused by every later dialog.
    static const korvia::platform::TextTable table =
        korvia::platform::TextTable::Load("SignOn", korvia::platform::kFallbackLanguage);
    const auto text = table.Find(id);
    return QString::fromStdString(text ? *text : std::string(base));
}

QImage CLoginDlg::LoadPicture() {
    // A missing or undecodable file gives a null image, which selects the built-in picture.
    QImage picture(InstallFolder() + "/SignOn.bmp", "BMP");
    return picture.isNull() ? BuiltInPicture() : picture;
}

// Keeps a reference to the model and the raw window pointer, so both must outlive the dialog.
CLoginDlg::CLoginDlg(const LoginDialogModel& model, void** window, QWidget* parent)
    : QDialog(parent), model_(model), window_(window), picture_(LoadPicture()) {
    setWindowTitle(Caption(3000, "Korvia 登录"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    // Equal to the picture, so paintEvent draws it without scaling.
    setFixedSize(picture_.size());

    auto label = [this](unsigned id, const char* text, QRect place) {
        auto* widget = new QLabel(Caption(id, text), this);
        widget->setGeometry(place);
        widget->setAttribute(Qt::WA_TranslucentBackground);
        return widget;
    };
    userLabel_ = label(3014, "用户名:", Units(59, 112, 68, 13));
    user_ = new QLineEdit(QString::fromStdString(model.InitialUser()), this);
    user_->setGeometry(Units(132, 110, 152, 14));
    passwordLabel_ = label(3015, "密码:", Units(59, 131, 68, 13));
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    password_->setGeometry(Units(132, 128, 152, 14));
    sourceLabel_ = label(3016, "登录到:", Units(59, 148, 68, 13));
    sources_ = new QComboBox(this);
    sources_->setGeometry(Units(132, 147, 152, 14));
    // Rows are added in the order of Items(), because Accept passes the box's row number to
    // Confirm. Sorting or filtering the box would pick the wrong keeper.
    for (const LoginSourceItem& item : model.Items())
        sources_->addItem(QString::fromStdString(item.name), static_cast<qulonglong>(item.index));
    // With no sources this is -1, which leaves the box without a selection.
    sources_->setCurrentIndex(model.Selected());
    settings_ = new QPushButton(Caption(3017, "设置..."), this);
    settings_->setGeometry(Units(92, 168, 54, 14));
    ok_ = new QPushButton(Caption(1, "确定"), this);
    ok_->setGeometry(Units(169, 168, 54, 14));
    // Pressing Enter in a text box then confirms the login.
    ok_->setDefault(true);
    exit_ = new QPushButton(Caption(3005, "关闭 Korvia"), this);
    exit_->setGeometry(Units(228, 168, 56, 14));

    settings_->setVisible(model.ShowsSettings());
    // The hidden box still exists and is filled; Accept does not read it then.
    if (!model.ShowsLoginSources()) {
        sourceLabel_->hide();
        sources_->hide();
    }
    setTabOrder(user_, password_);
    setTabOrder(password_, sources_);
    (model.FocusOnPassword() ? password_ : user_)->setFocus();

    connect(ok_, &QPushButton::clicked, this, [this] { Accept(); });
    // done() ends exec() with this code, which RunLoginDialog translates into a result.
    connect(settings_, &QPushButton::clicked, this, [this] { done(kSettingsButton); });
    connect(exit_, &QPushButton::clicked, this, [this] { done(kExitButton); });

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres on the primary screen: on 1920 by 1080 the 759 by 357 picture goes to x 960 -
        // 379 = 581 and y 540 - 178 = 362.
        QRect area = screen->geometry();
        move(area.width() / 2 - picture_.width() / 2, area.height() / 2 - picture_.height() / 2);
    }
    // Published last, when all controls exist; the destructor sets it back to null so the caller
    // keeps no dangling pointer.
    if (window_) *window_ = this;
}

CLoginDlg::~CLoginDlg() {
    if (window_) *window_ = nullptr;
}

void CLoginDlg::Accept() {
    int item = model_.ShowsLoginSources() ? sources_->currentIndex() : -1;
    // With the sources hidden, the model's preselected row stands in for the user's choice.
    if (!model_.ShowsLoginSources()) item = model_.Selected();
    // Has to come before accept(), which ends exec() and lets the caller read the outcome.
    outcome_ = model_.Confirm(user_->text().toStdString(), password_->text().toStdString(), item);
    accept();
}

void CLoginDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Child widgets paint after this, so the picture lies behind them and shows through the
    // translucent labels.
    painter.drawImage(rect(), picture_);
}

}  // namespace korvia::login
