// The automation interface "Korvia.Document": 24 methods called by name with text arguments,
// each answering TRUE or FALSE. The document applies the rules every method follows (its log
// line with secrets masked, the main-window and lock guards, the study-manager guard and the
// login request) and carries out the window, lock and login methods through the host. Calls
// run on the user-interface thread, one at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/app/AutomationSearch.h"

namespace korvia::viewer::app {

struct AutomationMethod {
    int dispid;
    const char* name;
    int argumentCount;
};
// The interface's table, dispatch ids 1 to 24 in order.
const std::vector<AutomationMethod>& AutomationMethods();
const AutomationMethod* FindAutomationMethod(const std::string& name);

// What the methods reach in the running viewer.
class AutomationHost {
public:
    virtual ~AutomationHost() = default;
    virtual bool HasMainWindow() = 0;
    virtual bool IsLocked() = 0;
    virtual bool LockedByAutomation() = 0;  // the running lock came from an automation client
    virtual bool CreateStudyManager() = 0;
    // The frame's login loop, run to its end; false when a login dialog is open already.
    virtual bool RequestLogin() = 0;
    virtual bool IsLoggedIn() = 0;
    virtual bool Post(unsigned message, int w, int l) = 0;
    virtual void EndLockDialogByAutomation() = 0;  // the lock dialog ends with 1721
    virtual bool SetForeground() = 0;
    // Shows the frame; restorePlacement: put back the profile's stored placement first.
    virtual void ShowMainWindow(long cmdShow, bool restorePlacement) = 0;
    virtual void ShowSearchWindow(long cmdShow) = 0;
    virtual void PositionMainWindow(int left, int top, int right, int bottom) = 0;
    virtual bool CloseCurrentWindow() = 0;  // false: no window was open
    virtual bool SaveProfile() = 0;
    // One login through the login plug-in: the kind ("DOMAIN" or "CARAVEL"), the third argument
    // (empty: the Login table's sources), the user and the password or token.
    virtual bool LoginWith(const std::string& kind, const std::string& source, const std::string& user,
                           const std::string& credential, bool token) = 0;
    // The data sources, by the identifier of their factory.
    virtual bool HasSource(const std::string& /*guid*/) { return false; }
    // The selected servers of the source's device list, in list order; none: it has no list.
    virtual std::optional<std::vector<int>> SelectedServers(const std::string& /*guid*/) { return std::nullopt; }
    // One study query on one server; none: the query failed.
    virtual std::optional<std::vector<StudyRootFields>> QueryStudies(const std::string& /*guid*/, int /*server*/,
                                                                      const StudyRootFields& /*query*/) {
        return std::nullopt;
    }
    // Selects exactly the named servers; the number selected now, -1 for a source without a list.
    virtual int SelectServers(const std::string& /*guid*/, const std::vector<std::string>& /*names*/) { return -1; }
    virtual bool DicomWildcards() { return true; }
    // The study manager's filters set and the source's tab chosen, then queried when asked.
    virtual bool OpenSearch(const std::string& /*guid*/, const std::string& /*patientId*/,
                            const std::string& /*accession*/, bool /*query*/) {
        return false;
    }
    // The marked images of the active document as view 0 of the active series window walks
    // them; none: no such window, view or tree.
    virtual std::optional<std::vector<MarkedImage>> MarkedImages() { return std::nullopt; }
    virtual void RenderBitmap(const BitmapFile& /*file*/, int /*format*/) {}
    // The open-study methods; none: FALSE.
    std::function<bool(const std::string& method, const std::vector<std::string>& args, std::string& result)> other;
};

inline constexpr const char* kRemoteSource = "{E0763D32-B28B-42dd-9817-20EFA762BED9}";

class CAutomationDocument {
public:
    explicit CAutomationDocument(AutomationHost& host, std::function<void(const std::string&)> log = {})
        : host_(host), log_(std::move(log)) {}

    // A call by name; result takes a method's text result (oleSearch). FALSE for an unknown
    // method or the wrong number of arguments.
    bool Call(const std::string& method, const std::vector<std::string>& args, std::string* result = nullptr);

    // The log line of a call, secrets masked.
    static std::string LogLine(const std::string& method, const std::vector<std::string>& args);

    bool FirstShow() const { return firstShow_; }
    void ClearFirstShow() { firstShow_ = false; }  // start-up when not started for automation

private:
    bool Guarded(bool login);
    bool Search(const std::vector<std::string>& args, std::string* result);
    bool ExportAsBitmap(const std::vector<std::string>& args);

    AutomationHost& host_;
    std::function<void(const std::string&)> log_;
    bool firstShow_ = true;
};

}  // namespace korvia::viewer::app
