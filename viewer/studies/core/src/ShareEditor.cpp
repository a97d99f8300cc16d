#include "korvia/viewer/studies/ShareEditor.h"

#include <set>

#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Odbc.h"

namespace korvia::viewer::studies {

namespace odbc = sitebase::odbc;

std::vector<SharePartner> ShareEditor::Load(const std::string& patientID) {
    patientID_ = patientID;
    partners_.clear();
    odbc::Statement s(database_);
    s.Execute(
        "SELECT DISTINCT r.\"UserGUID\", r.\"Nick\", a.\"PatientID\" FROM \"XMPPRoster\" r "
        "LEFT OUTER JOIN \"XMPPPatientAccess\" a ON a.\"UserGUID\" = r.\"UserGUID\" AND a.\"PatientID\" = ?",
        {patientID});
    std::set<std::string> seen;
    while (s.Fetch()) {
        SharePartner p;
        p.userGUID = s.Text(1).value_or("");
        p.nick = s.Text(2).value_or("");
        // Compared exactly: an ID that differs in case is another patient.
        p.sharedBefore = s.Text(3).value_or("") == patientID && !patientID.empty();
        if (!seen.insert(p.userGUID).second) {
            for (auto& known : partners_)
                if (known.userGUID == p.userGUID) known.sharedBefore = known.sharedBefore || p.sharedBefore;
            continue;
        }
        partners_.push_back(std::move(p));
    }
    return partners_;
}

int ShareEditor::Apply(const std::vector<bool>& selected, const std::string& grantedBy) {
    if (patientID_.empty() || grantedBy.empty()) return 0;
    int statements = 0;
    for (std::size_t i = 0; i < partners_.size() && i < selected.size(); ++i) {
        SharePartner& p = partners_[i];
        if (selected[i] == p.sharedBefore) continue;
        odbc::Statement s(database_);
        if (selected[i]) {
            s.Execute("INSERT INTO \"XMPPPatientAccess\" (\"UserGUID\", \"PatientID\") VALUES (?, ?)",
                      {p.userGUID, patientID_});
        } else {
            s.Execute("DELETE FROM \"XMPPPatientAccess\" WHERE \"UserGUID\" = ? AND \"PatientID\" = ?",
                      {p.userGUID, patientID_});
        }
        ++statements;
        p.sharedBefore = selected[i];
        // Who granted or withdrew a partner's sight of a patient is kept in the log.
        sitebase::Log(std::string("CXMPPShareDialog::OnOK --> ") + (selected[i] ? "access granted" : "access withdrawn") +
                          ": partner " + p.nick + " by " + grantedBy,
                      sitebase::MISC);
    }
    return statements;
}

}  // namespace korvia::viewer::studies
