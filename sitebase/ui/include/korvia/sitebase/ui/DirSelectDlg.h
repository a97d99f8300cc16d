// Lets the user pick a folder. The browser is the desktop's folder dialog unless a caller (a test)
// hands in its own.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace korvia::sitebase {

class CDirSelectDlg {
public:
    // The chosen folder, or nullopt when the user cancelled.
    using Browser = std::function<std::optional<std::string>(QWidget* parent, const std::string& prompt)>;

    CDirSelectDlg(QWidget* parent, std::string prompt, Browser browser = {});
    virtual ~CDirSelectDlg();
    CDirSelectDlg(const CDirSelectDlg&) = default;
    CDirSelectDlg& operator=(const CDirSelectDlg&) = default;

    // Shows the browser modally: 1 when a folder was chosen and stored, else 0 (the stored path
    // stays as it was).
    int Create();
    const std::string& GetPathname() const { return path_; }

    // The desktop's folder dialog: folders only, starting at the desktop.
    static std::optional<std::string> ShowFolderBrowser(QWidget* parent, const std::string& prompt);

private:
    QWidget* parent_;
    std::string prompt_;
    std::string path_;
    Browser browser_;
};

}  // namespace korvia::sitebase
