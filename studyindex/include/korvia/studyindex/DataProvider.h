// Data providers: what the value of a study index column is, as text, for the updater.
#pragma once

#include <cstdint>
#include <map>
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
// and must outlive the provider.
class DICOMFileDataProvider : public DICOMDataProvider {
public:
    explicit DICOMFileDataProvider(kvdkt::CDICOMFile& file);
    DICOMFileDataProvider(const DICOMFileDataProvider&) = default;
    ~DICOMFileDataProvider() override = default;

    // Throws kvdkt::CDICOMException for a toolkit failure other than an absent attribute.
    bool GetData(std::string& value, const std::string& column) const override;

    // The built-in table: column name to tag path (one tag, or a sequence and a tag in its items).
    static const std::map<std::string, std::vector<std::uint32_t>>& ColumnTable();

private:
    kvdkt::CDICOMFile& file_;
};

}  // namespace korvia::studyindex
