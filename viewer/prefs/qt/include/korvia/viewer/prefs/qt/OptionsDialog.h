// The options dialog: one tab per page. Every page is a widget that implements the small page
// interface (name, load, apply); other subsystems add their pages the same way.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "korvia/viewer/prefs/Notice.h"
#include "korvia/viewer/prefs/OptionsSheet.h"

class QTabWidget;

namespace korvia::viewer::prefs::qt {

class OptionsPageWidget : public QWidget, public OptionsPage {
public:
    using QWidget::QWidget;
    // Another page is chosen: false keeps this one. A page whose values are written on OK only
    // takes nothing here.
    virtual bool Leave() { return Apply(); }
};

// The tab of a page this build does not have: shown by its name, disabled, never loaded.
class UnbuiltPageWidget : public OptionsPageWidget {
public:
    explicit UnbuiltPageWidget(std::string name, QWidget* parent = nullptr)
        : OptionsPageWidget(parent), name_(std::move(name)) {}
    std::string Name() const override { return name_; }
    bool Load() override { return true; }
    bool Apply() override { return true; }

private:
    std::string name_;
};

class OptionsDialog : public QDialog {
public:
    explicit OptionsDialog(QWidget* parent = nullptr);
    // The dialog owns the page; its tab is its name.
    void AddPage(OptionsPageWidget* page);
    // A disabled tab for a page that is not built.
    void AddUnbuiltPage(const std::string& name);
    bool PageEnabled(int index) const;
    int FindPage(const std::string& name) const;  // -1 when none
    int PageCount() const;
    OptionsPageWidget* Page(int index) const;
    int CurrentPage() const;
    void SetCurrentPage(int index);
    // Applies every page that was opened, in order; the first that refuses is shown and the
    // dialog stays open. A page never opened holds no values of its own: it writes nothing.
    void accept() override;
    // After the dialog closes, confirmed or not (the sheet's destroy handling).
    std::function<void()> onClosed;
    // Help is refused while the administrator's limited review forbids it.
    std::function<bool()> helpDisabled;
    // Opens the help pages (the Help button and F1); a message when they cannot be found.
    void OnHelp();
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QTabWidget* tabs_;
    std::vector<OptionsPageWidget*> pages_;
    std::vector<bool> opened_;  // per page: loaded since the dialog was made
    void Open(int index);
    int shown_ = -1;
    // The position stored when the dialog was made; the platform's own placement moves it first.
    std::string position_;
    bool positioned_ = false;
};

// Message boxes and the exception dialog, owned by a window.
class QtNotice : public Notice {
public:
    explicit QtNotice(QWidget* owner) : owner_(owner) {}
    void ShowMessage(const std::string& text, const std::string& caption, Icon icon) override;
    void ShowException(const KorviaException& error, const std::string& location) override;

private:
    QWidget* owner_;
};

}  // namespace korvia::viewer::prefs::qt
