#include "korvia/viewer/app/AutomationSearch.h"
#include "korvia/platform/XmlEscape.h"

#include <set>

namespace korvia::viewer::app {

namespace {

std::string Escaped(std::string_view text) { return platform::XmlEscaped(text, platform::XmlPlace::Attribute); }

}  // namespace

StudyRootFields ParseSearchParam(const std::string& text, bool dicomWildcards) {
    std::vector<std::string> values;
    for (std::size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open)) {
        const std::size_t close = text.find('"', open + 1);
        if (close == std::string::npos) break;  // a value needs both quotes
        values.push_back(text.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    auto value = [&](std::size_t i) { return i < values.size() ? values[i] : std::string(); };
    auto starred = [](std::string v) { return v.empty() ? v : v + "*"; };
    StudyRootFields q;
    q.PatientID = dicomWildcards ? starred(value(0)) : value(0);
    q.PatientsName = starred(value(1));
    q.PatientsBirthDate = value(3);
    q.AccessionNumber = starred(value(4));
    q.StudyInstanceUID = value(5);
    return q;
}

void AppendStudyRootResult(const StudyRootFields& s, std::string& text) {
    if (text.empty()) text = "<STUDYROOTRESULTS>\n";
    const std::pair<const char*, const std::string*> fields[] = {
        {"PatientID", &s.PatientID},
        {"PatientsName", &s.PatientsName},
        {"PatientsSex", &s.PatientsSex},
        {"PatientsBirthDate", &s.PatientsBirthDate},
        {"AccessionNumber", &s.AccessionNumber},
        {"StudyDescription", &s.StudyDescription},
        {"StudyDate", &s.StudyDate},
        {"StudyTime", &s.StudyTime},
        {"StudyID", &s.StudyID},
        {"Modality", &s.Modality},
        {"NameOfPhysicianReadingStudy", &s.NameOfPhysicianReadingStudy},
        {"ReferringPhysiciansName", &s.ReferringPhysiciansName},
        {"StudyInstanceUID", &s.StudyInstanceUID},
    };
    text += "\t<STUDYROOTTAGS";
    for (const auto& [name, value] : fields) text += std::string(" ") + name + "=\"" + Escaped(*value) + "\"";
    text += " />\n";
}

std::vector<std::string> SplitServerList(const std::string& list) {
    std::vector<std::string> names;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = list.find('\\', from);
        std::string piece = list.substr(from, slash - from);
        if (!piece.empty()) names.push_back(std::move(piece));
        if (slash == std::string::npos) return names;
        from = slash + 1;
    }
}

bool IsPlainUid(const std::string& uid) {
    if (uid.empty() || uid.size() > 64 || uid.front() == '.' || uid.back() == '.') return false;
    for (std::size_t i = 0; i < uid.size(); ++i) {
        const char c = uid[i];
        if (c == '.' ? uid[i + 1] == '.' : (c < '0' || c > '9')) return false;
    }
    return true;
}

const char* BitmapExtension(int format) {
    switch (format) {
        case 1: return ".jpg";
        case 2: return ".bmp";
        case 3: return ".tif";
        default: return nullptr;
    }
}

std::vector<BitmapFile> PlanBitmapExport(const std::filesystem::path& folder, int format,
                                         const std::vector<MarkedImage>& marked) {
    std::vector<BitmapFile> files;
    const char* extension = BitmapExtension(format);
    if (!extension) return files;
    std::set<std::string> seen;
    for (const MarkedImage& image : marked) {
        if (!IsPlainUid(image.sopInstanceUid) || !seen.insert(image.sopInstanceUid).second) continue;
        files.push_back({folder / (image.sopInstanceUid + extension), image.imageIndex, image.item});
    }
    return files;
}

}  // namespace korvia::viewer::app
