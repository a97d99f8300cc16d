#include "korvia/viewer/app/ImportDialog.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "korvia/sitebase/DicomText.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/UIDGenerator.h"

namespace korvia::viewer::app {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLongestUID = 64;

void TrimInPlace(std::string& t) {
    std::size_t b = 0, e = t.size();
    while (b < e && std::isspace(static_cast<unsigned char>(t[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(t[e - 1]))) --e;
    t = t.substr(b, e - b);
}

// The leading decimal number of `text`, 0 without one.
int Number(const std::string& text) {
    int n = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string Digits(int value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

}  // namespace

ImportFields DefaultImportFields(const std::tm& now) {
    ImportFields f;
    f.studyYear = now.tm_year + 1900, f.studyMonth = now.tm_mon + 1, f.studyDay = now.tm_mday;
    char time[16];
    std::strftime(time, sizeof time, "%H%M%S", &now);
    f.studyTime = time;
    f.sex = 0;
    return f;
}

std::optional<ImportRefusal> CheckImportFields(ImportFields& f) {
    struct Range {
        int value, low, high, control;
    };
    // in the order the dialog reads them
    const Range ranges[] = {
        {f.birthDay, 1, 31, kImportBirthDay},       {f.birthMonth, 1, 12, kImportBirthMonth},
        {f.birthYear, 1890, 2100, kImportBirthYear}, {f.studyMonth, 1, 12, kImportStudyMonth},
        {f.studyDay, 1, 31, kImportStudyDay},       {f.studyYear, 1900, 2100, kImportStudyYear},
    };
    for (const Range& r : ranges)
        if (r.value < r.low || r.value > r.high)
            return ImportRefusal{"Please enter an integer between " + std::to_string(r.low) + " and " + std::to_string(r.high) + ".",
                                 r.control};
    TrimInPlace(f.patientID);
    if (f.patientID.empty()) return ImportRefusal{ViewerText(kTextEnterPatientID), kImportPatientID};
    TrimInPlace(f.patientsName);
    if (f.patientsName.empty()) return ImportRefusal{ViewerText(kTextEnterPatientsName), kImportPatientsName};
    TrimInPlace(f.accessionNumber);
    if (f.accessionNumber.empty()) return ImportRefusal{ViewerText(kTextEnterAccession), kImportAccession};
    return std::nullopt;
}

bool LookUpImportPatient(sitebase::CDatabase& database, ImportFields& f) {
    try {
        sitebase::odbc::Statement s(database);
        s.Execute("SELECT \"PatientsName\", \"PatientsSex\", \"PatientsBirthDate\", \"PatientUID\" FROM \"Patient\" "
                  "WHERE \"PatientID\" = ?",
                  {f.patientID});
        if (!s.Fetch()) return false;
        auto column = [&](int n) { return s.Text(n).value_or(std::string()); };
        // the name as the user reads it (the pictures are written in UTF-8): in the set of the
        // patient's images, where the index keeps one
        f.patientsName = column(1);
        const std::int64_t patient = s.Integer(4).value_or(-1);
        const std::string sex = column(2);
        f.sex = !sex.empty() && sex[0] == 'M' ? 0 : !sex.empty() && sex[0] == 'F' ? 1 : -1;
        const std::string birth = column(3);
        if (birth.size() >= 8) {
            f.birthYear = Number(birth.substr(0, 4));
            f.birthMonth = Number(birth.substr(4, 2));
            f.birthDay = Number(birth.substr(birth.size() - 2));
        }
        s.Close();
        std::string set;
        try {
            sitebase::odbc::Statement sets(database);
            sets.Execute("SELECT MAX(\"SpecificCharacterSet\") FROM \"Study\" WHERE \"PatientUID\" = ?", {patient});
            constexpr int kSetColumn = 1;
            if (sets.Fetch()) set = sets.Text(kSetColumn).value_or(std::string());
        } catch (const std::exception&) {
            // an index without the sets: the name is read without one
        }
        f.patientsName = sitebase::DicomTextToUtf8(f.patientsName, set);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

ImportPicturesRun ImportPictureStudy(const PictureImportContext& context, const ImportFields& f,
                                     const std::vector<std::string>& pictures, const std::string& storageDir,
                                     const std::function<void(const std::string&, bool)>& failed) {
    ImportPicturesRun run;
    PictureStudy study;
    auto convert = [&](std::string t) { return sitebase::CStringsConvHelper::ConvertToUnicode(t, context.languageID); };
    study.patientsName = convert(f.patientsName);
    study.patientID = convert(f.patientID);
    study.referringPhysician = convert(f.referringPhysician);
    study.accessionNumber = convert(f.accessionNumber);
    study.studyDescription = convert(f.studyDescription);
    study.birthDate = Digits(f.birthYear, 4) + Digits(f.birthMonth, 2) + Digits(f.birthDay, 2);
    study.sex = f.sex == 0 ? "M" : f.sex == 1 ? "F" : "O";
    study.studyDate = std::to_string(f.studyYear) + Digits(f.studyMonth, 2) + Digits(f.studyDay, 2);
    study.studyTime = f.studyTime;
    study.studyID = "0";
    study.seriesNumber = "0";
    const CUIDGenerator generator(2);
    generator.NewUID(study.studyUID);
    study.seriesUID = study.studyUID + ".1";
    run.studyUID = study.studyUID;
    run.seriesUID = study.seriesUID;
    std::error_code ec;
    fs::create_directories(fs::path(storageDir) / study.studyUID / study.seriesUID, ec);

    std::uint32_t image = 0;
    for (const std::string& path : pictures) {
        study.imageNumber = image + 1;
        study.sopInstanceUID = study.seriesUID + "." + std::to_string(study.imageNumber);
        // a site root long enough to leave no room for the counter: a UID of its own
        if (study.sopInstanceUID.size() > kLongestUID) generator.NewUIDWithSequence(study.sopInstanceUID, 3);
        PictureImportResult r = ImportPicture(context, path, &study);
        if (!r.ok()) {
            const bool readable = r.status != PictureImportStatus::Unreadable;
            (readable ? run.notFiled : run.unreadable).push_back(path);
            if (failed) failed(path, readable);
            continue;
        }
        ++image;
        run.images.push_back(std::move(r));
    }
    return run;
}

}  // namespace korvia::viewer::app
