/*
 * Runs a three-page wizard that edits one protocol, held as a libxml2 node, and hands the result
 * to a subscriber, a server bridge or an XML file. The pages and the sheet all work on that same
 * node, so edits land in it directly and not in a separate model. Apply and Finish both stamp the
 * node first, then gather the pages into it, validate it and pass it to the subscriber; Finish
 * goes on to the server save and the file export. Dialogs, the clock and the bridge are reached
 * through replaceable callables. Closing is left to the subscriber, which is told whether a server
 * save took place.
 */
#include "korvia/protocols/builder/HPWizPropertySheet.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <libxml/xmlsave.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "BuilderPages.h"
#include "BuilderTexts.h"
#include "DeskDialogs.h"
#include "korvia/protocols/HPServerBridge.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/ProtocolValidation.h"

namespace korvia::protocols::builder {

HPWizPropertySheet* gpCurrentSheet = nullptr;

namespace {

constexpr const char* kExceptionCaption = "Korvia Exception";

// Re-enables the sheet on every way out of an apply.
struct EnableAgain {
    QWidget* widget;
    bool wasEnabled;
    ~EnableAgain() {
        if (wasEnabled) widget->setEnabled(true);
    }
};

}  // namespace

// Builds the save dialog without running it. The folder is set before the file name so that the
// name is preselected in that folder; a protocol named "Chest" is offered as "Chest.xml".
std::unique_ptr<QFileDialog> MakeExportDialog(QWidget* parent, const std::string& name) {
    auto dialog = std::make_unique<QFileDialog>(parent, QString(), QString(), "xml File (*.xml)");
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // the suffix goes on before the dialog looks for a file of that name to ask about replacing
    dialog->setDefaultSuffix("xml");
    dialog->setDirectory(desk::ProtocolFilesFolder());
    dialog->selectFile(QString::fromStdString(name + ".xml"));
    return dialog;
}

// The text behind c_str() lives until the delegated constructor has returned, and that constructor
// copies it into a QString, so no pointer to it is kept.
HPWizPropertySheet::HPWizPropertySheet(const std::string& currentUser, xmlNodePtr protocol, HPSubscriber* subscriber,
                                       unsigned captionId, QWidget* parent, unsigned firstPage, bool isNew)
    : HPWizPropertySheet(currentUser, protocol, subscriber, BuilderText(captionId).c_str(), parent, firstPage, isNew) {}

// The default callables are set before the pages are built and capture this, so they must not be
// called after the sheet is gone. The first page is not activated here but in the first showEvent.
HPWizPropertySheet::HPWizPropertySheet(const std::string& currentUser, xmlNodePtr protocol, HPSubscriber* subscriber,
                                       const char* caption, QWidget* parent, unsigned firstPage, bool isNew)
    : QDialog(parent), mCurrentUser(currentUser), protocolDocument_(OwnerOf(protocol)), mspProtocolNode(protocol),
      mpSubscriber(subscriber), mhParentWnd(parent), mIsNewHp(isNew), firstPage_(firstPage) {
    setObjectName("protocolBuilder");
    // The server setting is read each time a bridge is made, so a changed setting takes effect at
    // the next save without reopening the sheet.
    makeBridge = [] {
        std::string server;
        bool tcp = false;
        HPServerBridge::ReadServerSetting(server, tcp);
        return std::make_unique<HPServerBridge>(server, tcp);
    };
    prompts.message = [this](const std::string& text, const std::string& title, int icon) {
        QMessageBox box(icon == kIconError ? QMessageBox::Critical
                        : icon == kIconInformation ? QMessageBox::Information
                                                   : QMessageBox::Warning,
                        QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, this);
        box.exec();
    };
    prompts.askYesNo = [this](const std::string& text, const std::string& title) {
        return QMessageBox::question(this, QString::fromStdString(title), QString::fromStdString(text),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    prompts.exception = [this](const KorviaException& e, const std::string& context) {
        desk::KorviaExceptionDlg(e, context, kIconError, kExceptionCaption, this, false).exec();
    };
    // An empty result means the user backed out, which the export treats as a quiet end and not as
    // an error. The folder memory is updated only for an accepted choice.
    prompts.chooseExportFile = [this](const std::string& name) -> std::optional<std::string> {
        std::unique_ptr<QFileDialog> dialog = MakeExportDialog(this, name);
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
        desk::RememberProtocolFile(dialog->selectedFiles().front());
        return dialog->selectedFiles().front().toStdString();
    };
    DoConstructionWork();
    if (!isNew) mIsValidPG = true;
    Build(QString::fromUtf8(caption ? caption : ""));
    gpCurrentSheet = this;
}

// Members are destroyed before the QDialog base deletes its child widgets, so the page pointers
// free the pages first and the stack then has none left to delete.
HPWizPropertySheet::~HPWizPropertySheet() {
    // the pages are children of the stack: let them go before the members that own them
    if (stack_) {
        while (stack_->count()) stack_->removeWidget(stack_->widget(0));
    }
}

// Creates the pages in dependency order: the saving page is given the address of a flag inside
// mpPgPage, so that page must exist first and must not be replaced while the saving page lives.
void HPWizPropertySheet::DoConstructionWork() {
    // The marker attribute is read once and taken off the node, so it is not carried into what is
    // later applied, saved or exported.
    if (IsElement(mspProtocolNode) && GetAttribute(mspProtocolNode, "CreatedNewContinued")) {
        mIsCreateNewContinue = true;
        RemoveAttribute(mspProtocolNode, "CreatedNewContinued");
    }
    const bool canApply = mpSubscriber && mpSubscriber->CanApply();
    mpDefinitionPage = std::make_unique<HPWizDefinitionPage>(GetHPDefinitionSequenceNode(), canApply);
    mpPgPage = std::make_unique<HPWizPgPage>(GetHPPresentationGroupSequenceNode(), GetHPImageSetSequenceNode(), mpSubscriber,
                                             canApply, mIsNewHp);
    mpSavingPage = std::make_unique<HPWizSavingPage>(mspProtocolNode, canApply, &mpPgPage->relatedStudiesRemoved);
}

void HPWizPropertySheet::Build(const QString& caption) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    stack_ = new QStackedWidget(this);
    // The order here fixes the page indexes used elsewhere: 0 is the definition page, 1 the
    // presentation group page and 2 the saving page.
    for (BuilderPage* page : std::initializer_list<BuilderPage*>{mpDefinitionPage.get(), mpPgPage.get(), mpSavingPage.get()}) {
        page->SetSheet(this);
        stack_->addWidget(page);
    }
    layout->addWidget(stack_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    back_ = new QPushButton(tr("< Back"), this);
    next_ = new QPushButton(tr("Next >"), this);
    finish_ = new QPushButton(tr("Finish"), this);
    cancel_ = new QPushButton(tr("Cancel"), this);
    for (QPushButton* b : {back_, next_, finish_, cancel_}) {
        // Push buttons in a QDialog are auto-default unless told otherwise; without this, Enter in
        // a page's field could press one of them and move or close the wizard.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(back_, &QPushButton::clicked, this, [this] { SetActivePage(GetActiveIndex() - 1); });
    connect(next_, &QPushButton::clicked, this, [this] {
        // Next does nothing on page 1 until that page has its window.
        if (GetActiveIndex() == 1 && !mpPgPage->HasWindow()) return;
        SetActivePage(GetActiveIndex() + 1);
    });
    connect(finish_, &QPushButton::clicked, this, [this] { OnFinish(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
    resize(980, 720);
}

void HPWizPropertySheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    // Only the first show picks a page, so hiding and showing the sheet again keeps the user where
    // they were. A first page outside 0 to 2 falls back to 0; 7, for example, opens the definition
    // page.
    SetActivePage(static_cast<int>(firstPage_ < 3 ? firstPage_ : 0));
    if (mpPgPage->relatedStudiesRemoved) prompts.message(BuilderText(kTextRelatedRemoved), BuilderText(kTextTitle), kIconInformation);
}

int HPWizPropertySheet::GetActiveIndex() const { return stack_ ? stack_->currentIndex() : -1; }

// Indexes out of range are ignored, which lets the Back and Next handlers pass the current index
// minus or plus one unchecked. The window is made before the page is brought to the front, and
// OnSetActive runs last, when GetActiveIndex already reports the new page. The cast relies on
// Build putting nothing but BuilderPage objects on the stack.
void HPWizPropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount() || !stack_) return;
    auto* page = static_cast<BuilderPage*>(stack_->widget(index));
    page->EnsureWindow();
    stack_->setCurrentIndex(index);
    page->OnSetActive();
}

void HPWizPropertySheet::NavigateFromPage(int index) {
    // Going to the page already shown is skipped, so its OnSetActive does not run a second time.
    if (index < GetPageCount() && index != GetActiveIndex()) SetActivePage(index);
}

// The argument is a set of bit flags. Finish takes the place of Next: with kBack | kFinish, Back
// and Finish are enabled and Next is hidden; with kBack | kNext, Finish is hidden.
void HPWizPropertySheet::SetWizardButtons(int buttons) {
    back_->setVisible(true);
    back_->setEnabled(buttons & kBack);
    next_->setVisible(!(buttons & kFinish));
    next_->setEnabled(buttons & kNext);
    finish_->setVisible(buttons & kFinish);
    finish_->setEnabled(buttons & kFinish);
}

// A failed lookup gives null instead of an exception, here and in the two getters below, so
// callers have to allow for a null node.
xmlNodePtr HPWizPropertySheet::GetHPDefinitionSequenceNode() const {
    try {
        return SelectSingleNode(mspProtocolNode, "hp:DefinitionSequence");
    } catch (...) {
        return nullptr;
    }
}
xmlNodePtr HPWizPropertySheet::GetHPImageSetSequenceNode() const {
    try {
        return SelectSingleNode(mspProtocolNode, "hp:ImageSetsSequence");
    } catch (...) {
        return nullptr;
    }
}
xmlNodePtr HPWizPropertySheet::GetHPPresentationGroupSequenceNode() const {
    try {
        return SelectSingleNode(mspProtocolNode, "hp:PresentationGroupSequence");
    } catch (...) {
        return nullptr;
    }
}

bool HPWizPropertySheet::GetDefinitionInfo(std::string& modality, std::list<std::string>& descriptions) const {
    // The descriptions are fetched first, so on a false result the list may already be filled
    // while the modality was never asked for.
    return mpDefinitionPage->GetStudyDescriptions(descriptions) && mpDefinitionPage->GetModality(modality);
}

// Gives a fixed 20-character text that ends in Z. gmtime_r fills a local struct, so no static
// buffer is shared between threads.
std::string HPWizPropertySheet::UtcTimeText() {
    const std::time_t t = std::time(nullptr);
    // in UTC with its zone, as the server's protocols carry it and the manager reads it
    std::tm utc{};
    if (!gmtime_r(&t, &utc)) return "Invalid DateTime";
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Must run before ApplyHP, so that validation and the subscriber see the final UID and stamps. It
// changes the live node at once; OnFinish therefore keeps the old values for the case that saving
// fails.
void HPWizPropertySheet::PrepareProtocolForSaving(bool createNew) {
    if (!IsElement(mspProtocolNode)) return;
    // The clock is read once, so a new protocol gets exactly the same text for creation and
    // modification.
    const std::string stamp = now();
    if (createNew) {
        // Skips the first character of the GUID text and keeps the next 36, the length of a
        // hyphenated GUID without its braces.
        SetAttribute(mspProtocolNode, "UID", NewGuid().ToString().substr(1, 36));
        // a new protocol is created now; its modification is the same moment
        SetAttribute(mspProtocolNode, "CreationDateAndTime", stamp);
        SetAttribute(mspProtocolNode, "ModifiedDateAndTime", stamp);
    } else {
        // an update keeps when the protocol was made and records when it was changed
        const auto created = GetAttribute(mspProtocolNode, "CreationDateAndTime");
        if (!created || created->empty()) SetAttribute(mspProtocolNode, "CreationDateAndTime", stamp);
        SetAttribute(mspProtocolNode, "ModifiedDateAndTime", stamp);
    }
    SetAttribute(mspProtocolNode, "CreatedBy", mCurrentUser);
}

// Empties the matching elements but leaves the elements themselves in place.
void HPWizPropertySheet::StripSopInstanceUID(xmlNodePtr protocol) {
    for (xmlNodePtr matching : SelectNodes(protocol, hp::kAllMatchingImages)) RemoveChildren(matching);
}

std::string HPWizPropertySheet::CheckParseError(const XmlParseError& error) {
    char location[96];
    if (error.line != 0) std::snprintf(location, sizeof location, "Source = Line : %ld; Char : %ld", static_cast<long>(error.line),
                                       static_cast<long>(error.linepos));
    else std::snprintf(location, sizeof location, "Fatal error:");
    char head[32];
    std::snprintf(head, sizeof head, "Code = 0x%lx\n", static_cast<unsigned long>(error.errorCode));
    return std::string(head) + location + "\nReason:" + error.reason;
}

// Writes the pages into the node, checks it and hands it to the subscriber. Errors leave as
// KorviaException, so the callers need one handler for the message and one as a fallback. Without
// a subscriber that can apply, the node is still updated and validated, which Finish depends on
// before it saves.
void HPWizPropertySheet::ApplyHP(bool createNew) {
    EnableAgain guard{this, isEnabled()};
    if (guard.wasEnabled) setEnabled(false);
    try {
        // A definition page that has no window is skipped, and its part of the node stays as it
        // is.
        if (mpDefinitionPage->HasWindow()) mpDefinitionPage->Save();
        mpPgPage->UpdateXML();
        mpSavingPage->UpdateProtocolAttributes();
        // Stripping comes before validation, so the validators check the node in the form that is
        // passed on.
        StripSopInstanceUID(mspProtocolNode);
        XSDProtocolValidation().Validate(mspProtocolNode);
        ProtocolValidation().Validate(mspProtocolNode);
        if (!mpSubscriber || !mpSubscriber->CanApply()) return;
        // The index is -1 unless page 1 is active and has a layout selected. Layout 2 selected
        // there passes 2; the same selection with the saving page in front passes -1.
        int pgIndex = -1;
        const bool pgActive = GetActiveIndex() == 1;
        if (pgActive && mpPgPage->GetSelectedLayoutIndex() >= 0) pgIndex = mpPgPage->GetSelectedLayoutIndex();
        // Answering No returns normally and not as a failure: the subscriber is not called, but
        // OnFinish still carries on to the server save.
        if (pgActive && mpPgPage->CurrentIsResidual() &&
            !prompts.askYesNo(BuilderText(kTextResidualPreview), BuilderText(kTextTitle)))
            return;
        mpSubscriber->ApplyHP(mspProtocolNode, createNew, pgIndex);
    } catch (const XmlParseError& e) {
        throw KorviaException(BuilderText(kTextParser), 0, "HPWizPropertySheet::ApplyHP --> " + CheckParseError(e));
    } catch (const KorviaException&) {
        throw;
    } catch (...) {
        throw KorviaException(BuilderText(kTextUnknown), 0, "HPWizPropertySheet::ApplyHP --> caught an unknown exception");
    }
}

void HPWizPropertySheet::ShowError(const KorviaException& e, const std::string& context) { prompts.exception(e, context); }

void HPWizPropertySheet::ShowUnknown(const std::string& caption) {
    prompts.message(BuilderText(kTextUnknown), caption, kIconError);
}

// Applies without saving or closing. For a new protocol each Apply stamps a fresh UID and creation
// time.
void HPWizPropertySheet::OnApplyHP() {
    try {
        PrepareProtocolForSaving(mIsNewHp);
        ApplyHP(mIsNewHp);
    } catch (const KorviaException& e) {
        ShowError(e, "HPWizPropertySheet::OnApplyHP()");
    } catch (...) {
        ShowUnknown(BuilderText(kTextErrorCaption));
    }
}

// Validates, applies, saves if asked, exports if asked and then reports the close. The mode and
// the three attributes are read before anything is stamped, so a failed attempt can be rolled
// back.
void HPWizPropertySheet::OnFinish() {
    if (!mpSavingPage->ValidateSave()) {
        setFocus();
        return;
    }
    const std::optional<std::string> uid = GetAttribute(mspProtocolNode, "UID");
    const std::optional<std::string> created = GetAttribute(mspProtocolNode, "CreationDateAndTime");
    const std::optional<std::string> modified = GetAttribute(mspProtocolNode, "ModifiedDateAndTime");
    const int mode = mpSavingPage->SaveMode();
    bool applied = false;
    bool failed = false;
    try {
        // An existing protocol saved with kCreateNew is treated like a new one: it gets its own
        // UID and is inserted, not updated.
        const bool createNew = mIsNewHp || mode == kCreateNew;
        PrepareProtocolForSaving(createNew);
        ApplyHP(createNew);
        if (mode == kCreateNew || mode == kUpdate) {
            SaveHPOnServer();
            // stored: what fails after this is shown, but the save stands
            applied = true;
            if (mpSubscriber && mpSubscriber->CanApply()) mpSubscriber->UpdateHP(mspProtocolNode);
        }
    } catch (const KorviaException& e) {
        failed = true;
        ShowError(e, "HPWizPropertySheet::OnFinish");
    } catch (...) {
        failed = true;
        ShowUnknown(BuilderText(kTextErrorCaption));
    }
    // The user is asked only when a wanted server save did not happen. With kDoNotSave, or when
    // UpdateHP fails after the save, the error has been shown and the sheet goes on to close.
    if (failed && mode != kDoNotSave && !applied) {
        if (!prompts.askYesNo(BuilderText(kTextLeaveAfterFailure), BuilderText(kTextWarningCaption))) {
            // An attribute that was absent before is removed again and not left as an empty one.
            auto restore = [this](const char* name, const std::optional<std::string>& value) {
                if (value) SetAttribute(mspProtocolNode, name, *value);
                else RemoveAttribute(mspProtocolNode, name);
            };
            restore("UID", uid);
            restore("CreationDateAndTime", created);
            restore("ModifiedDateAndTime", modified);
            setFocus();
            return;
        }
    }
    // The export also runs when the user chose to leave after a failed save, so the work can still
    // reach a file.
    if (mpSavingPage->SaveAsFile()) ExportHPToFile();
    // Must stay the last step, because the subscriber may delete the sheet in reaction to this
    // call.
    if (mpSubscriber) mpSubscriber->OnBuilderClosed(mhParentWnd, applied, false);
}

void HPWizPropertySheet::OnCancel() {
    // The sheet is disabled while ApplyHP runs, so a cancel or close request that arrives in the
    // middle is dropped and the sheet is not torn down under it.
    if (!isEnabled()) return;
    if (mpSubscriber) mpSubscriber->OnBuilderClosed(mhParentWnd, false, true);
}

void HPWizPropertySheet::closeEvent(QCloseEvent* event) {
    // the subscriber decides: it hides and deletes the sheet
    event->ignore();
    OnCancel();
}

void HPWizPropertySheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // a study may have been opened or closed in the viewer meanwhile
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && mpPgPage) mpPgPage->UpdateCaptureButton();
}

// Makes the list document that a protocol is wrapped in for the server. The selection namespaces
// let later queries on it use prefixes.
ComPtr<XmlDocument> HPWizPropertySheet::CreateHpListXML() {
    ComPtr<XmlDocument> document = XmlDocument::Create();
    if (!document->LoadXml(hp::kEmptyProtocolList)) {
        throw KorviaException(BuilderText(kTextParser), 0, "HPWizPropertySheet::CreateHpListXML --> " + document->ParseError());
    }
    document->SetSelectionNamespaces(hp::kSelectionNamespaces);
    return document;
}

// Sends a copy of the protocol inside a fresh list. Whatever fails is rethrown under one
// server-save message with the original text kept in the detail, and OnFinish shows it.
void HPWizPropertySheet::SaveHPOnServer() {
    try {
        // ApplyHP has already stripped the node, but the subscriber may have been handed it since
        // then.
        StripSopInstanceUID(mspProtocolNode);
        ComPtr<XmlDocument> list = CreateHpListXML();
        // The copy is deep and belongs to the list document. Adding the original would unlink it
        // from its own document, on which the sheet still works.
        xmlNodePtr copy = xmlDocCopyNode(mspProtocolNode, list->Raw(), 1);
        xmlAddChild(list->Root(), copy);
        // Makes the namespaces used by the copied nodes resolve inside the list document and not
        // through declarations in the source tree.
        xmlReconciliateNs(list->Raw(), copy);
        std::unique_ptr<HPServerBridge> bridge = makeBridge();
        bridge->SetRequester(mCurrentUser);
        // Only an existing protocol that is not being saved as new is updated; a new one is
        // inserted even when the mode is kUpdate.
        if (!mIsNewHp && mpSavingPage->SaveMode() != kCreateNew) bridge->SaveProtocols(list.Get());
        else bridge->InsertProtocols(list.Get());
    } catch (const KorviaException& e) {
        throw KorviaException(BuilderText(kTextServerSave), 0,
                              "HPWizPropertySheet::SaveHPOnServer -->\nDescription: " + e.GetMessage() + "\n\nDetails: " +
                                  e.GetDetail());
    } catch (...) {
        throw KorviaException(BuilderText(kTextServerSave), 0, "HPWizPropertySheet::SaveHPOnServer --> caught an unknown exception");
    }
}

// Errors are shown here and not passed on, so a failed or cancelled export does not keep OnFinish
// from reporting the close.
void HPWizPropertySheet::ExportHPToFile() {
    try {
        const std::optional<std::string> file = prompts.chooseExportFile(mpSavingPage->ProtocolName());
        if (!file) return;
        // indented, without a declaration or a byte-order mark
        ComPtr<XmlDocument> copy = CopyToNewDocument(mspProtocolNode);
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL);
        xmlSaveDoc(save, copy->Raw());
        // Closing the save context flushes it into the buffer, so the content may be read only
        // after this. The buffer owns that content, hence the copy into a string before it is
        // freed.
        xmlSaveClose(save);
        const std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                               static_cast<std::size_t>(xmlBufferLength(buffer)));
        xmlBufferFree(buffer);
        // written beside the chosen file and put in its place whole: a failed write leaves no
        // half-written file and an existing one as it was
        const std::string part = *file + ".part";
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw KorviaException(BuilderText(kTextOpenFile), 0,
                                  "HPWizPropertySheet::ExportHPToFile --> The file could not be opened because:\n\n" +
                                      std::string(std::strerror(errno)).substr(0, 255));
        }
        out << text;
        // Closing before the test matters: text still buffered is written here, and a failure,
        // such as a full disk, shows only in the stream state afterwards.
        out.close();
        std::error_code error;
        if (out) std::filesystem::rename(part, *file, error);
        if (!out || error) {
            // The reason is taken before the part file is removed, because that call overwrites
            // the error code.
            const std::string reason = error ? error.message() : std::string(std::strerror(errno));
            std::filesystem::remove(part, error);
            throw KorviaException(BuilderText(kTextExport), 0,
                                  "HPWizPropertySheet::ExportHPToFile --> the file could not be written: " + reason);
        }
    } catch (const KorviaException& e) {
        ShowError(e, "HPWizPropertySheet::ExportHPToFile");
    } catch (const ComError& e) {
        ShowError(KorviaException(BuilderText(kTextExport), 0, std::string("HPWizPropertySheet::ExportHPToFile --> ") + e.what()),
                  "HPWizPropertySheet::ExportHPToFile");
    } catch (...) {
        ShowUnknown(BuilderText(kTextExportCaption));
    }
}

}  // namespace korvia::protocols::builder
