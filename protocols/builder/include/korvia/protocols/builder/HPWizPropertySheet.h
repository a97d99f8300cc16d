// The hanging-protocol builder: a modeless wizard in which a user defines a new protocol or edits
// a copy of one page by page (definition, layouts, saving), previews it in the viewer, saves it on
// the protocol server and/or writes it to a file. The viewer makes it with a protocol element
// and its HPSubscriber, and deletes it when the sheet reports OnBuilderClosed.
// User-interface thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "korvia/protocols/KorviaException.h"
#include "korvia/protocols/Xml.h"
#include "korvia/protocols/manager/HpManager.h"

class QPushButton;
class QStackedWidget;

namespace korvia::protocols {
class HPServerBridge;
struct XmlParseError;
}  // namespace korvia::protocols

namespace korvia::protocols::builder {

class HPWizDefinitionPage;
class HPWizPgPage;
class HPWizSavingPage;

inline constexpr int kIconError = 16, kIconQuestion = 32, kIconWarning = 48, kIconInformation = 64;

// What the builder asks the user. The defaults show boxes owned by the sheet; tests answer.
struct BuilderPrompts {
    std::function<void(const std::string& text, const std::string& caption, int icon)> message;
    std::function<bool(const std::string& text, const std::string& caption)> askYesNo;
    std::function<void(const KorviaException& exception, const std::string& context)> exception;
    // The file to export to (initial name given), or none when the user cancels.
    std::function<std::optional<std::string>(const std::string& name)> chooseExportFile;
};

// The save choice of the saving page.
enum SaveMode : int { kDoNotSave = -1, kCreateNew = 0, kUpdate = 1 };

class HPWizPropertySheet : public QDialog {
public:
    enum WizardButtons : int { kBack = 1, kNext = 2, kFinish = 4 };

    HPWizPropertySheet(const std::string& currentUser, xmlNodePtr protocol, HPSubscriber* subscriber, unsigned captionId,
                       QWidget* parent, unsigned firstPage, bool isNew);
    HPWizPropertySheet(const std::string& currentUser, xmlNodePtr protocol, HPSubscriber* subscriber, const char* caption,
                       QWidget* parent, unsigned firstPage, bool isNew);
    ~HPWizPropertySheet() override;

    HPSubscriber* GetHPSubscriber() const { return mpSubscriber; }
    bool IsNewHp() const { return mIsNewHp; }
    bool IsValidPG() const { return mIsValidPG; }
    void SetPgValid(bool valid) { mIsValidPG = valid; }
    std::string GetCurrentUser() const { return mCurrentUser; }
    bool IsCreateNewContinue() const { return mIsCreateNewContinue; }
    xmlNodePtr ProtocolNode() const { return mspProtocolNode; }

    xmlNodePtr GetHPDefinitionSequenceNode() const;
    xmlNodePtr GetHPImageSetSequenceNode() const;
    xmlNodePtr GetHPPresentationGroupSequenceNode() const;
    bool GetDefinitionInfo(std::string& modality, std::list<std::string>& descriptions) const;

    // Stamps UID (new), CreatedBy and the dates.
    void PrepareProtocolForSaving(bool createNew);
    // Writes the pages into the protocol, validates it and previews it. Throws KorviaException.
    void ApplyHP(bool createNew);
    void OnApplyHP();
    void OnFinish();
    void OnCancel();
    void SaveHPOnServer();
    void ExportHPToFile();
    static void StripSopInstanceUID(xmlNodePtr protocol);
    static std::string CheckParseError(const XmlParseError& error);
    static std::string UtcTimeText();

    // The wizard's pages: 0 definition, 1 layouts, 2 saving.
    int GetPageCount() const { return 3; }
    int GetActiveIndex() const;
    void SetActivePage(int index);
    void SetWizardButtons(int buttons);
    // The edge of the wizard the page navigator fires into (a page's NavigateToPage).
    void NavigateFromPage(int index);

    HPWizDefinitionPage& DefinitionPage() const { return *mpDefinitionPage; }
    HPWizPgPage& PgPage() const { return *mpPgPage; }
    HPWizSavingPage& SavingPage() const { return *mpSavingPage; }
    QPushButton* BackButton() const { return back_; }
    QPushButton* NextButton() const { return next_; }
    QPushButton* FinishButton() const { return finish_; }

    BuilderPrompts prompts;
    // The protocol server's bridge; the tests give their own.
    std::function<std::unique_ptr<HPServerBridge>()> makeBridge;
    // The time the stamps take; the tests fix it.
    std::function<std::string()> now = UtcTimeText;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override { OnCancel(); }

private:
    void DoConstructionWork();
    void Build(const QString& caption);
    ComPtr<XmlDocument> CreateHpListXML();
    void ShowError(const KorviaException& e, const std::string& context);
    void ShowUnknown(const std::string& caption);

    std::string mCurrentUser;
    ComPtr<XmlDocument> protocolDocument_;
    xmlNodePtr mspProtocolNode = nullptr;
    std::unique_ptr<HPWizDefinitionPage> mpDefinitionPage;
    std::unique_ptr<HPWizSavingPage> mpSavingPage;
    std::unique_ptr<HPWizPgPage> mpPgPage;
    HPSubscriber* mpSubscriber = nullptr;
    WindowHandle mhParentWnd = nullptr;
    bool mIsNewHp = false;
    bool mIsValidPG = false;
    bool mIsCreateNewContinue = false;
    unsigned firstPage_ = 0;
    bool shownOnce_ = false;
    QStackedWidget* stack_ = nullptr;
    QPushButton *back_ = nullptr, *next_ = nullptr, *finish_ = nullptr, *cancel_ = nullptr;
};

// The most recently constructed sheet (never cleared): the editors' parent.
extern HPWizPropertySheet* gpCurrentSheet;

}  // namespace korvia::protocols::builder
