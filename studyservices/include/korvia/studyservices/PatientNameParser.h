// CPatientNameParser: one person name in caret (DICOM PN), "last, given" or space form, split
// into last, first, middle, prefix and suffix, and built again as a DICOM PN (upper case,
// components joined by "^", no trailing carets) and an English display text: the ordinary form
// ("Dr. John Paul Smith, Jr.") or, with a non-zero form flag, the listing form ("SMITH, JOHN PAUL").
// A plain value class: no shared state, no errors.
#pragma once

#include <string>

namespace korvia::studyservices {

class CPatientNameParser {
public:
    CPatientNameParser() = default;
    CPatientNameParser(std::string last, std::string first, std::string middle, std::string prefix,
                       std::string suffix);
    CPatientNameParser(std::string name, int form);
    CPatientNameParser(const CPatientNameParser&) = default;
    CPatientNameParser& operator=(const CPatientNameParser&) = default;
    virtual ~CPatientNameParser() = default;

    std::string GetDICOMPN() const { return m_dicomPN; }
    std::string GetEnglishPN() const { return m_englishPN; }
    std::string GetFirstName() const { return m_firstName; }
    std::string GetLastName() const { return m_lastName; }
    std::string GetMiddleName() const { return m_middleName; }
    std::string GetNamePrefix() const { return m_namePrefix; }
    std::string GetNameSuffix() const { return m_nameSuffix; }

    // Detects the shape (caret before comma before space; one word is the last name).
    void Parse(std::string name, int form);
    void GenerateDICOMName(std::string last, std::string first, std::string middle, std::string prefix,
                           std::string suffix);
    void FormatEnglishName(std::string last, std::string first, std::string middle, std::string prefix,
                           std::string suffix);
    // Keeps last, first and middle; prefix and suffix become empty.
    void FormatKorviaEnglishName(std::string last, std::string first, std::string middle, std::string prefix,
                                 std::string suffix);

    int ContainsCaret(std::string text);
    int ContainsComma(std::string text);
    int ContainsSpace(std::string text);
    std::string GetPreString(std::string text, std::string separator);
    std::string GetPostString(std::string text, std::string separator);
    std::string GetPostIncludingString(std::string text, std::string separator);
    // The non-empty pieces between separators; 0 for a text without any.
    int GetNumberOfComponents(std::string text, const std::string& separator);
    std::string RemoveTerminatingCarets(std::string text);

    // Runs the built-in checks, printing failures and one summary per group; 1 when all passed.
    int Test();

private:
    void ParseDICOMToEnglish(std::string name, int form);
    void ParseCommaToEnglish(std::string name, int form);
    void ParseSpaceToEnglish(std::string name, int form);
    void FormatByFlag(const std::string& last, const std::string& first, const std::string& middle,
                      const std::string& prefix, const std::string& suffix, int form);

    int TestPostString(int* total, int group);
    int TestPreString(int* total, int group);
    int TestRemoveTerminatingCarets(int* total, int group);
    int TestContains(int* total, int group);
    int TestGetNumberOfComponents(int* total, int group);
    int TestGetPostIncludingString(int* total, int group);
    int TestFormatEnglishName(int* total, int group);
    int TestFormatKorviaEnglishName(int* total, int group);
    int TestGenerateDICOMName(int* total, int group);
    int TestParseDICOMToEnglish(int* total, int group);
    int TestParseCommaToEnglish(int* total, int group);
    int TestParseSpaceToEnglish(int* total, int group);
    int TestParse(int* total, int group);
    int TestDefaultConstructor(int* total, int group);
    int TestUnknownConstructor(int* total, int group);
    int TestCopyConstructor(int* total, int group);

    std::string m_dicomPN;
    std::string m_englishPN;
    std::string m_firstName;
    std::string m_lastName;
    std::string m_middleName;
    std::string m_namePrefix;
    std::string m_nameSuffix;
};

}  // namespace korvia::studyservices
