// Help and support: the help pages (57670) in the desktop's browser, the community site
// (33112), and the dialog on getting help that the About box opens.
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "FrameCommands.h"
#include "FrameCommands.h"
#include "FrameServices.h"
#include "WireFiles.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::app {

namespace {

// These are message numbers that ViewerText turns into text.
constexpr unsigned kTextHelpMissing = 61448, kTextConnectFailed = 876, kTextCopyFailed = 878;
using ids::kCommunitySite;
constexpr const char* kSupportAddress = "https://support.korvia.example/online";
constexpr const char* kCommunityAddress = "https://community.korvia.example/";

// Puts the value in place of the first "%s"; a pattern without one comes back unchanged. With
// "Cannot open %s." the mark is at 12, so the result is the first 12 characters, the value, then
// the rest from 14, which is ".".
std::string WithAddress(const std::string& pattern, const std::string& value) {
    const std::size_t at = pattern.find("%s");
    return at == std::string::npos ? pattern : pattern.substr(0, at) + value + pattern.substr(at + 2);
}

// Tests the same helpDisabled flag as HelpCommandState, so the command does nothing even when it
// arrives without its state having been asked.
void OnHelpContents(FrameServices& frame) {
    if (frame.LimitedReview().helpDisabled) return;
    const QString index = QString::fromStdString(HelpFile().string());
    // The file is tested before the desktop is asked to open it; a missing file and a failed
    // launch end in the same warning.
    if (!QFileInfo(index).isFile() || !QDesktopServices::openUrl(QUrl::fromLocalFile(index)))
        QMessageBox::warning(&frame.DialogParent(), "Korvia", QString::fromStdString(ViewerText(kTextHelpMissing)));
}

}  // namespace

std::filesystem::path HelpFolder() { return platform::ShareDir() / "help"; }
// the help the installation ships, in place of the platform's compiled help file
std::filesystem::path HelpFile() { return HelpFolder() / "Korvia.html"; }

// Connect and Copy Address leave the dialog open; OK closes it. The widgets belong to the dialog
// through their Qt parents, so nothing is deleted by hand.
HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Korvia Help");
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox("Online support", this);
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(new QLabel("Help is available on the support page:", group));
    auto* address = new QLabel(kSupportAddress, group);
    // Lets the user mark the address with the mouse and copy it by hand, without the button.
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inner->addWidget(address);
    layout->addWidget(group);
    auto* connectButton = new QPushButton("&Connect", this);
    auto* copyButton = new QPushButton("C&opy Address", this);
    layout->addWidget(connectButton);
    layout->addWidget(copyButton);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    layout->addWidget(buttons);
    connect(connectButton, &QPushButton::clicked, this, [this] { OnConnect(); });
    connect(copyButton, &QPushButton::clicked, this, [this] { OnCopyUrl(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

void HelpDialog::OnConnect() {
    // openUrl reports whether the desktop took the address, not whether the page loaded, so a page
    // that fails later gives no warning here.
    if (!QDesktopServices::openUrl(QUrl(kSupportAddress)))
        QMessageBox::warning(this, "Korvia", QString::fromStdString(WithAddress(ViewerText(kTextConnectFailed), kSupportAddress)));
}

void HelpDialog::OnCopyUrl() {
    // Straight to the clipboard: no file for another program to read it from.
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard) {
        QMessageBox::warning(this, "Korvia", QString::fromStdString(ViewerText(kTextCopyFailed)));
        return;
    }
    // The pasted text carries the label in front of the address; trimmed() applies to the address
    // alone, so the label keeps its spaces.
    clipboard->setText(QString("Online Support Page : ") + QString(kSupportAddress).trimmed());
}

std::string HelpDialog::SupportAddress() { return kSupportAddress; }

static bool RouteHelpCommand(FrameServices& frame, std::uint16_t command) {
    switch (command) {
    case ids::kHelpContents: OnHelpContents(frame); return true;
    // The result of openUrl is dropped here: the command counts as handled even when no browser
    // starts.
    case kCommunitySite: QDesktopServices::openUrl(QUrl(kCommunityAddress)); return true;
    default: return false;
    }
}

static bool IsHelpCommand(std::uint16_t command) { return command == ids::kHelpContents || command == kCommunitySite; }

// The community site gets nullopt, meaning this family has no say on its state; the second value
// of the help state is fixed at false.
static std::optional<CommandState> HelpCommandState(FrameServices& frame, std::uint16_t command) {
    if (command == ids::kHelpContents) return CommandState{!frame.LimitedReview().helpDisabled, false};
    return std::nullopt;
}

void RegisterHelpCommands(CommandRegistry& registry, FrameServices& frame) {
    // Both handlers hold the frame by reference, so it must live as long as the registry can call
    // them.
    registry.Add("help", IsHelpCommand, [&frame](std::uint16_t command) { return RouteHelpCommand(frame, command); },
                 [&frame](std::uint16_t command) { return HelpCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
