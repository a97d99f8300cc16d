#include "korvia/sitebase/ui/DirSelectDlg.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <filesystem>

namespace korvia::sitebase {

CDirSelectDlg::CDirSelectDlg(QWidget* parent, std::string prompt, Browser browser)
    : parent_(parent), prompt_(std::move(prompt)), browser_(std::move(browser)) {}

CDirSelectDlg::~CDirSelectDlg() = default;

int CDirSelectDlg::Create() {
    std::optional<std::string> chosen = browser_ ? browser_(parent_, prompt_) : ShowFolderBrowser(parent_, prompt_);
    // Only a folder of the file system can be the answer.
    std::error_code ec;
    if (!chosen || chosen->empty() || !std::filesystem::is_directory(*chosen, ec)) return 0;
    path_ = *chosen;
    return 1;
}

std::optional<std::string> CDirSelectDlg::ShowFolderBrowser(QWidget* parent, const std::string& prompt) {
    QFileDialog dialog(parent, QString::fromStdString(prompt));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    QString desktop = QDir::homePath() + "/Desktop";
    dialog.setDirectory(QFileInfo(desktop).isDir() ? desktop : QDir::homePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

}  // namespace korvia::sitebase
