// The local database source of the study manager: study-root and series queries over the study
// index, every key value bound as a parameter. The other objects of the DSX interfaces answer
// for a source whose studies are all stored here.
#pragma once

#include <string>
#include <vector>

#include "korvia/dsx/DSXObjectFactory.h"
#include "korvia/sitebase/Odbc.h"

namespace korvia::viewer::studies {

// The SQL of a study-root key: the WHERE conditions and their values in order. Throws
// std::invalid_argument for a modality key that is not a list of quoted codes.
struct StudyIndexQuery {
    std::string sql;
    std::vector<sitebase::odbc::Value> parameters;
};
StudyIndexQuery BuildStudyIndexQuery(const StudyRootTags& key, sitebase::odbc::Kind kind);

// A DICOM matching value ("*" any run, "?" one character) as a LIKE pattern with "!" escaping.
std::string LikePattern(const std::string& value);

class LocalStudySource : public DSXObjectFactory {
public:
    explicit LocalStudySource(sitebase::CDatabase& database, std::string name = "Local")
        : database_(&database), name_(std::move(name)) {}

    std::string GetIdentifier() override { return dsx_source::kLocalDatabase; }
    void SetDatabase(sitebase::CDatabase* database) override {
        if (database) database_ = database;
    }
    void SetAuditTrail(korvia::audit::AuditLog*, unsigned char) override {}
    DSXStudyRootQuery* CreateDSXStudyRootQuery() override;
    DSXStudyQuery* CreateDSXStudyQuery() override { return nullptr; }
    DSXSeriesQuery* CreateDSXSeriesQuery(int remote) override;
    DSXImageQuery* CreateDSXImageQuery(int) override { return nullptr; }
    DSXEventHandler* CreateDSXEventHandler() override;
    DSXImageManager* CreateDSXImageManager() override { return nullptr; }
    DSXConfigManager* CreateDSXConfigManager() override;
    int SetUserName(const std::string& userName) override {
        userName_ = userName;
        return 1;
    }
    int GetUserName(std::string* userName) override {
        if (userName) *userName = userName_;
        return userName ? 1 : 0;
    }
    void SetCallback(DSXRelayFunction) override {}
    void SetDICOMLibrary(korvia::objects::CDICOMLibrary*) override {}

    sitebase::CDatabase& Database() { return *database_; }
    const std::string& Name() const { return name_; }

private:
    sitebase::CDatabase* database_;
    std::string name_;
    std::string userName_;
    bool tuned_ = false;
};

}  // namespace korvia::viewer::studies
