// What the study manager needs around it: questions to the user, the series windows it opens
// studies in, and the settings it reads. The dialog and the series window implement these; the
// tests hand it fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/studies/RelatedStudies.h"
#include "korvia/viewer/studies/StudyRecord.h"

namespace korvia::viewer::studies {

struct SharePatient {
    std::string displayName;
    std::string patientID;
};

class StudyPrompts {
public:
    enum class Answer { Yes, No, Cancel };
    virtual ~StudyPrompts() = default;
    virtual void Message(const std::string& text) = 0;
    virtual bool AskYesNo(const std::string& text) = 0;
    // The close-or-add questions of a load (texts 906 and 907).
    virtual Answer AskYesNoCancel(unsigned textId) = 0;
    virtual UnreachableAnswer AskServerUnreachable(const std::string& address, const std::string& port,
                                                   const std::string& description) = 0;
    virtual void ShowException(const KorviaException& error, const std::string& context) = 0;
    virtual void ShowShareDialog(const std::vector<SharePatient>& patients) = 0;
    // The disk-usage warning; true when the user asked not to see it again.
    virtual bool ShowDiskWarning() = 0;
    // The offline prior studies a protocol would lay out without (text 260): true (OK) applies
    // the protocol without them, false lets the user bring them online first.
    virtual bool ShowOfflineStudies(unsigned /*textId*/, const std::vector<DSXStudyRecord>& /*studies*/) {
        return true;
    }
};

// A series window as the study manager fills it.
class StudyWindow {
public:
    virtual ~StudyWindow() = default;
    virtual DSXWindow Handle() const = 0;
    virtual bool HoldsStudy() const = 0;
    virtual bool HasStudy(const std::string& studyInstanceUID) const = 0;
    // Adds a study to the document's tree.
    virtual void AddStudy(const DSXStudyRecord& record, DSXObjectFactory* source, bool firstOfNewWindow,
                          bool addition) = 0;
    virtual void SelectPatient(const std::string& patientID) = 0;
    virtual bool HasPresentationGroups() const = 0;
    virtual void Initialize(bool addedToCurrent, bool initialise) = 0;
    // Closing for the next or previous study: plug-ins, graphics, then the window's own check.
    virtual bool ClosePlugins() = 0;
    virtual bool RemoveGraphics() = 0;
    virtual bool ConfirmClose() = 0;
    virtual void MarkReplaced() = 0;

    // ---- what a window without these facilities does
    // Adds a prior study found for the patient: kept in the tree, not shown until asked for.
    virtual void AddPriorStudy(const DSXStudyRecord& record, DSXObjectFactory* source) {
        AddStudy(record, source, false, true);
    }
    // Every patient of the document chosen: their searches for other studies are done.
    virtual void SelectAllPatients() {}
    // Its retrievals of studies that are not online; null: the window cannot load.
    virtual OfflineRetrievals* OfflineRetrieval() { return &NoOfflineRetrievals::Instance(); }
    // True when the study's images are not held locally.
    virtual bool IsStudyOffline(const std::string& /*studyInstanceUID*/) const { return false; }
    // Offline studies of the patients, listed beside the open ones.
    virtual void AddOfflineStudies(const std::vector<std::string>& /*patientIDs*/,
                                   const std::vector<DSXStudyRecord>& /*studies*/) {}
    // The document's key images; null when it has none set up.
    virtual KeyImages* KeyImageManager() { return nullptr; }
    // A study's key images could not be loaded; the study stays open.
    virtual void KeyImagesFailed() {}
    // Set when the streaming source's first command opened the window: it then loads the images
    // of its flagged study that no pane shows in the background.
    virtual void SetStreamingCommand(bool /*set*/) {}
    virtual void PreloadFlaggedStudyImages() {}
};

class StudyWindows {
public:
    virtual ~StudyWindows() = default;
    virtual StudyWindow* Active() = 0;  // null without an active series window
    // A new window, shown or not; null when it cannot be made. The windows own it.
    virtual StudyWindow* Create(bool hidden) = 0;
    virtual void Destroy(StudyWindow* window) = 0;
    // Closes the active window (after its own confirmation); false when it stays.
    virtual bool CloseActive(bool markReplaced) = 0;
};

// Lays a newly opened series window out by the hanging protocols; the program's protocol engine
// implements it. Throws (KorviaException or std::exception) when no protocol could be applied:
// the window is then initialised as without protocols.
class HangingProtocolApplicator {
public:
    virtual ~HangingProtocolApplicator() = default;
    virtual void Apply(StudyWindow& window, int numberOfPriors) = 0;
    // With the caller's protocol list (XML text holding at least one protocol).
    virtual void ApplyList(StudyWindow& window, const std::string& protocolList, int numberOfPriors) {
        (void)protocolList;
        Apply(window, numberOfPriors);
    }
};

// One study as the outside HIS/RIS library knows it.
struct StudyInfo {
    DSXWindow window = 0;
    std::string patientID, patientName, patientSex, accessionNumber, modality, studyDate, studyTime,
        studyDescription, referringPhysician, readingPhysician, studyUID, username, password;
};
StudyInfo BuildStudyInfo(const DSXStudyRecord& record, DSXWindow activeWindow);

// The outside HIS/RIS library that keeps a reading status per study; the plug-in host's wrapper
// implements it (and does nothing when no library is configured).
class StudyInterfaceLibrary {
public:
    virtual ~StudyInterfaceLibrary() = default;
    // Whether a library is there to ask; without one every status query is false.
    virtual bool Connected() { return true; }
    // False when the library has nothing for the study; texts of at most 63 characters.
    virtual bool GetStudyStatus(const StudyInfo& study, std::string& status, std::string& user) = 0;
    virtual void OnStudyOpen(const StudyInfo& study) = 0;
    virtual void SetStudyStatus(const std::vector<StudyInfo>& studies) = 0;
    virtual void OnStudyClose(const StudyInfo& study) = 0;
};

// Settings the study manager reads; ReadStudyManagerSettings takes them from the machine.
struct StudyManagerSettings {
    int languageId = 1033;
    bool dicomWildcards = true;          // "DICOM Wildcards", 1 when missing
    bool hospitalNumberPrefixes = false; // "RUZ", 0 when missing
    bool retrieveSeparateSeries = false; // "RetrieveSeparateSeries", 0 when missing
    bool protocolServerDisabled = false; // "Disable Hanging Protocol Server", 1 when missing
};
StudyManagerSettings ReadStudyManagerSettings();

// The monotonic millisecond clock of the ignore list (tests hand in their own).
using TickClock = std::function<std::uint32_t()>;
TickClock SteadyTicks();

}  // namespace korvia::viewer::studies
