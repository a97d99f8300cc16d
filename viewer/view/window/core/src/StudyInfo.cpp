#include "korvia/viewer/view/window/StudyInfo.h"

#include <cstdlib>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/app/Utilities.h"

namespace korvia::viewer::view::window {

const std::array<int, StudyInfoTexts::kCount> StudyInfoTexts::kControls = {
    1303, 1313, 1305, 1309, 1306, 1312, 1314, 1315, 1317, 1316, 1429, 1318, 1319, 1321, 1320};

std::string JoinContrast(const std::string& first, const std::string& second) {
    if (first.empty()) return {};
    return second.empty() ? first : first + ", " + second;
}

StudyInfoTexts ReadStudyInfo(CImage* image) {
    StudyInfoTexts info;
    if (!image) return info;
    image->LoadAttributes();
    auto& t = info.texts;
    t[0] = image->patientsName, t[1] = image->patientID, t[2] = image->patientsAge, t[3] = image->patientsSex;
    t[4] = image->additionalPatientHistory;
    t[5] = app::FormatDicomDate(image->studyDate);
    t[6] = app::FormatDicomTime(image->studyTime, true);
    t[7] = image->studyDescription;
    t[8] = JoinContrast(image->contrastTexts[0], image->contrastTexts[1]);
    t[9] = image->stationName.empty() ? image->modelName : image->stationName;
    t[10] = image->admittingDiagnoses;
    t[11] = image->referringPhysiciansName, t[12] = image->readingPhysicians;
    t[13] = image->performingPhysician, t[14] = image->operatorsName;
    return info;
}

std::string& RememberedStudyInfoPosition() {
    static std::string text;
    return text;
}

void RememberStudyInfoPosition(int x, int y) {
    RememberedStudyInfoPosition() = std::to_string(x) + "," + std::to_string(y);
}

std::optional<Point> StudyInfoPlacement(int screenWidth, int screenHeight, int dialogWidth, int dialogHeight) {
    const std::string& text = RememberedStudyInfoPosition();
    if (text.empty()) return std::nullopt;
    const std::size_t comma = text.find(',');
    Point p{std::atoi(text.c_str()), comma == std::string::npos ? 0 : std::atoi(text.c_str() + comma + 1)};
    if (p.x < 0 || p.x > screenWidth - dialogWidth || p.y < 0 || p.y > screenHeight - dialogHeight) return std::nullopt;
    return p;
}

}  // namespace korvia::viewer::view::window
