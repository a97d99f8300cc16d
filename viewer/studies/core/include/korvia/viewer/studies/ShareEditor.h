// Which collaboration partners may see a patient: the roster with each partner's access, read
// and changed in the study index tables the collaboration process answers from.
#pragma once

#include <string>
#include <vector>

#include "korvia/sitebase/Database.h"

namespace korvia::viewer::studies {

struct SharePartner {
    std::string userGUID;
    std::string nick;
    bool sharedBefore = false;
};

class ShareEditor {
public:
    explicit ShareEditor(sitebase::CDatabase& database) : database_(database) {}

    // The roster with each partner's access to `patientID` (one row per partner).
    std::vector<SharePartner> Load(const std::string& patientID);
    const std::vector<SharePartner>& Partners() const { return partners_; }

    // Writes the changes of `selected` (one flag per partner, in order): a row for each newly
    // chosen partner, removal of the rows of each partner no longer chosen. `grantedBy` names the
    // viewer user for the log; an empty name writes nothing. Returns the statements run.
    // Database errors are raised as CDBException; what ran before stays.
    int Apply(const std::vector<bool>& selected, const std::string& grantedBy);

private:
    sitebase::CDatabase& database_;
    std::string patientID_;
    std::vector<SharePartner> partners_;
};

}  // namespace korvia::viewer::studies
