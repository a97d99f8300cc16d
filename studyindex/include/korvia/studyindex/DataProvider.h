// Data providers: what the value of a study index column is, as text, for the updater.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvdkt {
class CDICOMFile;
}

namespace korvia::studyindex {

class DataProvider {
public:
    virtual ~DataProvider() = default;
    // Writes the column's value into `value` and returns true, or returns false when there is
    // no such column or no value. Column names are compared exactly.
    virtual bool GetData(std::string& value, const std::string& column) const = 0;
};

// The columns that come from no DICOM file: AccessDate, AccessTime (the clock, read anew at
// every call) and Status ("2NEW").
class GenericDataProvider : public DataProvider {
public:
    bool GetData(std::string& value, const std::string& column) const override;
};

class DICOMDataProvider : public GenericDataProvider {
public:
    bool GetData(std::string& value, const std::string& column) const override;
};

// Reads the values from an open file through the built-in column table. The file is not owned
// and must outlive the provider. A column of one attribute is read from the file once and its
// answer kept: the updater asks the UIDs and the patient's ID for each of its tables. A file
// opened again (another object) is read anew; a value changed in the same object after it was
// asked is seen by a new provider.
class DICOMFileDataProvider : public DICOMDataProvider {
public:
    explicit DICOMFileDataProvider(kvdkt::CDICOMFile& file);
    DICOMFileDataProvider(const DICOMFileDataProvider& other);  // the file, not the kept answers
    ~DICOMFileDataProvider() override = default;

    // Throws kvdkt::CDICOMException for a toolkit failure other than an absent attribute.
    bool GetData(std::string& value, const std::string& column) const override;

    // The built-in table: column name to tag path (one tag, or a sequence and a tag in its items).
    static const std::map<std::string, std::vector<std::uint32_t>>& ColumnTable();

private:
    // An answer is kept once read, without a lock: the thread that first asks claims it.
    struct Answer {
        std::atomic<std::uint8_t> state{0};  // kUnasked, kAbsent (the value left as it was), kText, kReading
        std::string value;
    };
    kvdkt::CDICOMFile& file_;
    mutable std::mutex answersLock_;  // taken when the answers are of another file object
    mutable std::atomic<int> answersOf_{0};  // the file object the answers were read from
    std::unique_ptr<Answer[]> answers_;      // by the column's first tag
};

}  // namespace korvia::studyindex
