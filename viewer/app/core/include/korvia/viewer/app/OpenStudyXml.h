// The study lists of the list open methods: the open-study information and the protocol list
// that an automation client hands over, read without network access, DTDs or entity expansion
// and validated against their schema; the layout and key choices of the open methods; and the
// log copy of the lists the administrator may ask for.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _xmlDoc;

namespace korvia::viewer::app {

// Texts of the open methods' failures.
inline constexpr unsigned kTextOpenFailed = 247, kTextNoStudyFound = 254, kTextStudyInfoInvalid = 255,
                          kTextProtocolListInvalid = 256, kTextXmlLogFailed = 243;

// A failure of a list method: the user message's text and the detail for the log.
struct OpenStudyError {
    unsigned textId;
    std::string detail;
};

// The series and image grids the loader lays a new window out with; all zero: none given.
struct StudyOpenLayout {
    int seriesRows = 0, seriesColumns = 0, imageRows = 0, imageColumns = 0;
    int autoSeriesFormat = 0, autoImageFormat = 0;
    bool Given() const {
        return seriesRows || seriesColumns || imageRows || imageColumns || autoSeriesFormat || autoImageFormat;
    }
};
// The list method's layout: none while hanging protocols apply; a negative number counts as 0.
StudyOpenLayout ListLayout(bool applyProtocols, int rows, int columns, int imageRows, int imageColumns);

// The keys one search uses: patient ID and accession number when either is given, else the
// study UID; none when all three are empty.
struct StudyKeys {
    std::string patientID, accessionNumber, studyUID;
};
std::optional<StudyKeys> ChooseStudyKeys(const std::string& patientID, const std::string& accessionNumber,
                                         const std::string& studyUID);

// Newest study date and time first; a record without an eight-character date goes last.
bool StudyComesFirst(const std::string& dateA, const std::string& timeA, const std::string& dateB,
                     const std::string& timeB);

using XmlDocPtr = std::shared_ptr<_xmlDoc>;

// Parses outside XML and validates it against the schema file. Throws OpenStudyError: the
// invalid text (kTextStudyInfoInvalid or kTextProtocolListInvalid as `invalidText`) with the
// parser's reason when the text does not parse or validate, kTextOpenFailed when the schema
// cannot be read. `context` begins every detail.
XmlDocPtr ParseOutsideXml(const std::string& text, unsigned invalidText, const std::string& context);
void ValidateXml(const XmlDocPtr& document, const std::string& schemaPath, unsigned invalidText,
                 const std::string& context);
XmlDocPtr BuildXmlFromString(const std::string& text, const std::string& schemaPath, unsigned invalidText,
                             const std::string& context);

struct AutomationStudy {
    std::string accessionNumber, studyUID;
    std::vector<std::string> sources;  // data-source identifiers in the order of search
};
struct OpenStudyInfo {
    std::string patientID;
    std::vector<AutomationStudy> studies;
};
// Reads a validated open-study document. Throws OpenStudyError (kTextOpenFailed) for a list
// without studies, a study without image sources or a source without its GUID.
OpenStudyInfo ReadOpenStudyInfo(const XmlDocPtr& document, const std::string& context);

// The schema files of the installation's XML folder.
std::string OpenStudyInfoSchemaPath();
std::string ProtocolListSchemaPath();

// The log copy of a list when "Hanging Protocol XML Logging" is set: written as the file of that
// name in "Log Dir". Missing: the folder does not exist (nothing written; the caller tells the
// user); Off: logging is off. Throws OpenStudyError (kTextXmlLogFailed) when the write fails.
enum class XmlLogResult { Off, Written, MissingFolder };
XmlLogResult LogXml(const XmlDocPtr& document, const std::string& fileName, std::string* folder = nullptr);

inline constexpr const char* kOpenStudyInfoLogFile = "HP_AUTOMATION_OPEN_STUDY_INFO_LOG.XML";
inline constexpr const char* kProtocolListLogFile = "HP_AUTOMATION_PROTOCOL_LIST_LOG.XML";

}  // namespace korvia::viewer::app
