// The study manager as the shell asks for it: shown, hidden, a source queried again after new
// studies arrived, and the once-only report of a hanging-protocol failure.
#pragma once

#include "StudyManagerDialogs.h"
#include "korvia/viewer/contracts/Neighbours.h"

namespace korvia::viewer::studies {

class StudyManagerService : public contracts::StudyManager {
public:
    StudyManagerService(studies::StudyManager& manager, StudyManagerDialog& dialog)
        : manager_(manager), dialog_(dialog) {}
    void Show(bool show) override { dialog_.setVisible(show); }
    bool IsVisible() const override { return dialog_.isVisible(); }
    // Adds the new answers of the source with that identifier to its list.
    void QueryDevice(const std::string& factoryIdentifier) override {
        for (int i = 0; i < manager_.TabCount(); ++i) {
            DSXObjectFactory* f = manager_.GetTab(i).factory;
            if (f && f->GetIdentifier() == factoryIdentifier) manager_.QueryDevice(f, false);
        }
    }
    bool HasReportedProtocolError() const override { return reported_; }
    void SetReportedProtocolError() override { reported_ = true; }
    bool AppliesHangingProtocols() const override { return manager_.hangingProtocols; }

private:
    studies::StudyManager& manager_;
    StudyManagerDialog& dialog_;
    bool reported_ = false;
};

}  // namespace korvia::viewer::studies
