#include "korvia/viewer/app/Automation.h"

#include <cstdlib>
#include <filesystem>

#include "korvia/viewer/app/Session.h"

namespace korvia::viewer::app {

// oleSearch's results come back as the call's text, not through an argument.
const std::vector<AutomationMethod>& AutomationMethods() {
    static const std::vector<AutomationMethod> methods = {
        {1, "oleOpenStudy", 10},         {2, "oleShowMainWindow", 1},
        {3, "oleShowSearchWindow", 1},   {4, "olePositionMainWindow", 4},
        {5, "oleSetForegroundWindow", 0}, {6, "oleOpenSearchRemote", 2},
        {7, "oleOpenStudy2", 11},        {8, "oleCloseAllWindows", 0},
        {9, "oleCloseCurrentWindow", 0}, {10, "oleOpenStudy3", 12},
        {11, "oleSearch", 2},            {12, "oleOpenSearch", 3},
        {13, "oleLoginViaDomain", 3},    {14, "oleLoginViaCaravel", 3},
        {15, "oleLoginViaCaravelWithToken", 3}, {16, "oleSaveCurrentUserProfile", 0},
        {17, "oleOpenStudy4", 5},        {18, "oleExportAsBitmap", 2},
        {19, "oleLogout", 0},            {20, "oleOpenStudy5", 11},
        {21, "oleLock", 0},              {22, "oleUnlock", 0},
        {23, "oleIsLocked", 0},          {24, "oleSelectServers", 2},
    };
    return methods;
}

const AutomationMethod* FindAutomationMethod(const std::string& name) {
    for (const AutomationMethod& m : AutomationMethods())
        if (name == m.name) return &m;
    return nullptr;
}

namespace {

std::string Join(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
    return out;
}

long Number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

}  // namespace

std::string CAutomationDocument::LogLine(const std::string& method, const std::vector<std::string>& a) {
    auto arg = [&](std::size_t i) { return i < a.size() ? a[i] : std::string(); };
    const std::string head = "Automation - " + method + "(";
    if (method == "oleShowMainWindow") return head + "CmdShow=" + std::to_string(Number(arg(0))) + ")";
    if (method == "oleShowSearchWindow") return head + "CmShow=" + std::to_string(Number(arg(0))) + ")";
    if (method == "olePositionMainWindow")
        return head + "left=" + std::to_string(Number(arg(0))) + ", top=" + std::to_string(Number(arg(1))) +
               ", right=" + std::to_string(Number(arg(2))) + ", bottom=" + std::to_string(Number(arg(3))) + ")";
    if (method == "oleLoginViaDomain")
        return head + "Username=" + arg(0) + ", Password=******, DomainName=" + arg(2) + ")";
    if (method == "oleLoginViaCaravel")
        return head + "Username=" + arg(0) + ", Password=******, WSDLFile=" + arg(2) + ")";
    if (method == "oleLoginViaCaravelWithToken")
        return head + "Username=" + arg(0) + ", Token=******, WSDLFile=" + arg(2) + ")";
    if (method == "oleOpenSearchRemote") return head + "PatientID=" + arg(0) + ", AccessionNo=" + arg(1) + ")";
    if (method == "oleOpenSearch")
        return head + "PatientID=" + arg(0) + ", AccessionNo=" + arg(1) + ", ImageSource=" + arg(2) + ")";
    if (method == "oleSearch")
        return head + "SearchParam=" + arg(0) + ", searchResults=(pointer address)0, ImageSource=" + arg(1) + ")";
    if (method == "oleExportAsBitmap")
        return head + "DestinationDirectory=" + arg(0) + ", bitmapFormat=" + std::to_string(Number(arg(1))) + ")";
    // The open methods: flags and numbers as numbers, texts (the XML lists too) as given.
    auto n = [&](std::size_t i) {
        const std::string text = arg(i);
        return text == "TRUE" || text == "true" ? std::string("1") : std::to_string(Number(text));
    };
    if (method == "oleOpenStudy" || method == "oleOpenStudy2" || method == "oleOpenStudy3") {
        const bool third = method == "oleOpenStudy3";
        const std::size_t at = third ? 3 : 2;
        std::string line = head + "PatientID=" + arg(0) + ", AccessionNo=" + arg(1) +
                           (third ? ", StudyInstanceUID=" + arg(2) : std::string()) + ", CloseCurrentWindow=" + n(at) +
                           ", AddToWindow=" + n(at + 1) + ", SeriesRows=" + n(at + 2) + ", SeriesCols=" + n(at + 3) +
                           ", ImageRows=" + n(at + 4) + ", ImageCols=" + n(at + 5) + ", AutoSeriesFormat=" + n(at + 6) +
                           ", AutoImageFormat=" + n(at + 7);
        if (method != "oleOpenStudy") line += ", ImageSource=" + arg(at + 8);
        return line + ")";
    }
    if (method == "oleOpenStudy4")
        return head + "StudyInfoXML=\n" + arg(0) + "\n, CloseCurrentWindow=" + n(1) + ", FindRelatedStudies=" + n(2) +
               ", NumPriors=" + n(3) + ",\n\n ProtocolListXML=" + arg(4) + ")\n";
    if (method == "oleOpenStudy5")
        return head + "strOpenStudyInfoXML=\n" + arg(0) + "\n, nRows=" + n(1) + ", nCols=" + n(2) + ", nImageRows=" + n(3) +
               ", nImageColumns=" + n(4) + "\n, bShowStudyManager=" + n(5) + " , bCloseCurWindow=" + n(6) +
               ", bFindRelatedStudies=" + n(7) + ", nNumPriors=" + n(8) + ", bApplyHP=" + n(9) +
               "\n\n strProtocolListXML=" + arg(10) + ")\n";
    if (method == "oleSelectServers")
        return head + "strImageSourceGUID = " + arg(0) + ", strServerList = " + arg(1) + ")";
    return head + Join(a) + ")";
}

bool CAutomationDocument::Guarded(bool login) {
    if (!host_.CreateStudyManager()) return false;
    return !login || host_.IsLoggedIn() || host_.RequestLogin();
}

bool CAutomationDocument::Call(const std::string& method, const std::vector<std::string>& args,
                               std::string* result) {
    const AutomationMethod* m = FindAutomationMethod(method);
    if (!m || static_cast<int>(args.size()) != m->argumentCount) return false;
    if (log_) log_(LogLine(method, args));
    if (method == "oleSelectServers") {
        // No window, lock or login guard: it only changes which servers take part in queries.
        if (args[1].empty() || !host_.HasSource(args[0]) || !host_.CreateStudyManager())
            return false;
        const auto names = SplitServerList(args[1]);
        return !names.empty() && host_.SelectServers(args[0], names) > 0;
    }
    if (!host_.HasMainWindow()) return false;
    if (method == "oleIsLocked") return host_.IsLocked();
    if (method == "oleLogout") return host_.Post(kMsgLogoutRequest, 0, 0);
    if (host_.IsLocked()) {
        // Only the client's own lock ends without a password; a lock of the inactivity timer
        // or of the user stays until the user's password.
        if (method == "oleUnlock" && host_.LockedByAutomation()) {
            host_.EndLockDialogByAutomation();
            return true;
        }
        return false;
    }
    auto arg = [&](std::size_t i) { return args[i]; };
    if (method == "oleUnlock") return false;
    if (method == "oleLock") return host_.Post(kMsgLock, 1, 0);
    if (method == "oleSetForegroundWindow") return host_.SetForeground();
    if (method == "oleShowMainWindow") {
        if (!Guarded(true)) return false;
        const long show = Number(arg(0));
        const bool restore = (show == 5 && firstShow_) || show == 1 || show == 4 || show == 8 || show == 9 || show == 10;
        host_.ShowMainWindow(show, restore);
        if (restore) firstShow_ = false;
        return true;
    }
    if (method == "oleShowSearchWindow") {
        if (!Guarded(true)) return false;
        host_.ShowSearchWindow(Number(arg(0)));
        return true;
    }
    if (method == "olePositionMainWindow") {
        if (!Guarded(false)) return false;
        // Sign-extended 16-bit values, edges rather than sizes.
        auto edge = [&](std::size_t i) { return static_cast<int>(static_cast<short>(Number(arg(i)))); };
        host_.PositionMainWindow(edge(0), edge(1), edge(2), edge(3));
        return true;
    }
    if (method == "oleCloseAllWindows") {
        if (!Guarded(false)) return false;
        for (int guard = 0; guard < 10000 && host_.CloseCurrentWindow(); ++guard) {
        }
        return true;
    }
    if (method == "oleCloseCurrentWindow") {
        if (!Guarded(false)) return false;
        host_.CloseCurrentWindow();
        return true;
    }
    if (method == "oleSaveCurrentUserProfile") return host_.IsLoggedIn() && host_.SaveProfile();
    if (method == "oleLoginViaDomain" || method == "oleLoginViaCaravel" || method == "oleLoginViaCaravelWithToken") {
        if (host_.IsLoggedIn()) return false;
        const bool token = method == "oleLoginViaCaravelWithToken";
        return host_.LoginWith(method == "oleLoginViaDomain" ? "DOMAIN" : "CARAVEL", arg(2), arg(0), arg(1), token);
    }
    if (method == "oleSearch") return Guarded(true) && Search(args, result);
    if (method == "oleOpenSearch")
        return Guarded(true) && host_.HasSource(arg(2)) && host_.OpenSearch(arg(2), arg(0), arg(1), true);
    if (method == "oleOpenSearchRemote")
        return Guarded(true) && host_.HasSource(kRemoteSource) && host_.OpenSearch(kRemoteSource, arg(0), arg(1), false);
    if (method == "oleExportAsBitmap") return ExportAsBitmap(args);
    std::string text;
    if (!host_.other || !host_.other(method, args, text)) return false;
    if (result) *result = text;
    return true;
}

bool CAutomationDocument::Search(const std::vector<std::string>& args, std::string* result) {
    const std::string& source = args[1];
    if (!host_.HasSource(source)) return false;
    const StudyRootFields query = ParseSearchParam(args[0], host_.DicomWildcards());
    // Every selected server in the list's order, or one pass for a source without a list.
    const auto servers = host_.SelectedServers(source).value_or(std::vector<int>{1});
    std::string text;
    int count = 0;
    for (int server : servers) {
        const auto found = host_.QueryStudies(source, server, query);
        if (!found) continue;
        for (const StudyRootFields& study : *found) {
            AppendStudyRootResult(study, text);
            ++count;
        }
    }
    if (count == 0) return false;
    text += kStudyRootResultsEnd;
    if (result) *result = text;
    return true;
}

bool CAutomationDocument::ExportAsBitmap(const std::vector<std::string>& args) {
    const std::filesystem::path folder = args[0];
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return false;
    const int format = static_cast<int>(Number(args[1]));
    if (!BitmapExtension(format)) return false;
    const auto marked = host_.MarkedImages();
    if (!marked || marked->empty()) return false;
    for (const BitmapFile& file : PlanBitmapExport(folder, format, *marked)) host_.RenderBitmap(file, format);
    return true;
}

}  // namespace korvia::viewer::app
