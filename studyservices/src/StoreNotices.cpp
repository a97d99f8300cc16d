// The notices after a file is filed: the SOP queue, the network queue's row, the audit trail and
// the look at whether the viewer runs (siblings: StoreRoot.cpp serves the C-STORE on an association,
// ElementWalk.h walks the data set).
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "KeyChangeWatch.h"
#include "StoreParts.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/studyservices/MoveRoot.h"
#include "korvia/studyservices/StoreRoot.h"

namespace korvia::studyservices {

namespace {

void CopyField(char* field, std::size_t size, const char* text) {
    std::size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
}

}  // namespace

bool CStoreRoot::ViewerRunning() {
    // the key the association opened (set before its filer starts), else a look of its own
    int pid = 0;
    if (!m_queueSettings) {
        pid = sitebase::GetRegLocalMachineInt("KorviaPID", 0);
    } else {
        if (!m_viewerWatch || m_viewerWatch->Changed())
            m_viewerPID = sitebase::GetRegLocalMachineInt(m_queueSettings, "KorviaPID", 0);
        pid = m_viewerPID;
    }
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

void CStoreRoot::WriteToSOPQueue(const StudySavingInfo& info) {
    for (int attempt = 1; attempt <= 10; ++attempt) {
        if (sitebase::SOPQueue::WriteToSOPQueue(info.studyInstanceUID, info.seriesInstanceUID, info.sopInstanceUID,
                                                sitebase::SOP_SOURCE_RECEIVED))
            return;
        if (attempt == 10) break;
        sitebase::Log(" CStoreRoot::WriteToSOPQueue : Retrying...", sitebase::PROCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    sitebase::Log(" CStoreRoot::WriteToSOPQueue : SOP Queue full", sitebase::PROCESS);
}

void CStoreRoot::UpdateQueue(const StoreAssociation& a, sitebase::QUEUEITEM* item, StoreQueueStatus status,
                             const StudySavingInfo* info, const char* message, int images) {
    if (!item || !info) return;
    using sitebase::CQueueManager;
    // the association's item goes from study to study: a new study's entry starts with none of
    // the counts or the message of the one before
    if (std::strncmp(item->szIdentifier, info->studyInstanceUID, sizeof item->szIdentifier - 1) != 0) {
        item->nImageCount = 0;
        item->nSeriesCount = 0;
        item->szMessage[0] = '\0';
    }
    CopyField(item->szType, sizeof item->szType, "Receive");
    CopyField(item->szIdentifier, sizeof item->szIdentifier, info->studyInstanceUID);
    const char* remote = a.m_info ? a.m_info->RemoteApplicationTitle : "";
    CopyField(item->szFromTo, sizeof item->szFromTo, remote);
    CopyField(item->szPatientID, sizeof item->szPatientID, info->patientID);
    CopyField(item->szPatientName, sizeof item->szPatientName, info->patientName);
    CopyField(item->szStudyDate, sizeof item->szStudyDate, info->studyDate);
    if (item->szIdentifier[0] == '\0') return;  // no study to file it under
    // adds the study's entry unless it is there; `slot` tells a new one
    int slot = -1;
    CQueueManager::Add(item, &slot);
    // A retrieve that failed or was cancelled while its last images still came keeps saying so,
    // with its own reason: the association that breaks with it says nothing more.
    auto retrieveEnded = [&] {
        if (slot >= 0) return false;
        sitebase::QUEUEITEM shared{};
        const int at = CQueueManager::FindItem(item);
        return at >= 0 && CQueueManager::GetItem(at, &shared) && std::strcmp(shared.szStatus, "Failed") == 0 &&
               IsRetrieveEndText(std::string_view(shared.szMessage, ::strnlen(shared.szMessage, sizeof shared.szMessage)));
    };
    switch (status) {
    case StoreQueueImageStored:
        CQueueManager::IncrementImages(item, images);
        // an entry added just now took its status and peer from the item
        if ((slot < 0 || std::strcmp(item->szStatus, "Active") != 0) && !retrieveEnded())
            CQueueManager::SetStatus(item, "Active");
        if (slot < 0 || std::strcmp(item->szFromTo, remote) != 0) CQueueManager::SetFromTo(item, remote);
        if (m_newImageEvent) m_newImageEvent->Pulse();
        break;
    case StoreQueueAssociationEnded:
        CQueueManager::IncrementSeries(item, 1);
        if (!retrieveEnded()) CQueueManager::SetStatus(item, "Idle");
        break;
    case StoreQueueFailed: {
        const bool told = retrieveEnded();
        CQueueManager::SetStatus(item, "Failed");
        if (message && *message && !told) CQueueManager::SetMessage(item, message);
        break;
    }
    }
}

void CStoreRoot::WriteToAuditor(std::uint32_t eventCode, const StudySavingInfo& info) {
    std::string study = info.studyInstanceUID;
    std::string name = info.patientName, id = info.patientID, accession = info.accessionNumber;
    // compared as received: the conversion (with the association's one language) is done only
    // for an entry that is written
    if (!m_lastStudy.empty() && study == m_lastStudy && name == m_lastPatientName && id == m_lastPatientID &&
        accession == m_lastAccession)
        return;
    m_lastStudy = study;
    m_lastPatientName = name;
    m_lastPatientID = id;
    m_lastAccession = accession;
    if (!m_auditor || !m_auditor->auditLog) return;
    name = sitebase::CStringsConvHelper::ConvertToUnicode(name, m_language);
    id = sitebase::CStringsConvHelper::ConvertToUnicode(id, m_language);
    accession = sitebase::CStringsConvHelper::ConvertToUnicode(accession, m_language);
    HeldAudit single;
    HeldAudit& held = m_heldAudit ? *m_heldAudit : single;
    if (!held.entries.empty() && held.eventCode != eventCode) SendHeldAudit();
    held.eventCode = eventCode;
    held.entries.push_back({std::move(study), std::move(accession), std::move(id), std::move(name)});
    if (!m_heldAudit) {
        m_heldAudit = &single;
        SendHeldAudit();
        m_heldAudit = nullptr;
    }
}

void CStoreRoot::SendHeldAudit() {
    if (!m_heldAudit || m_heldAudit->entries.empty()) return;
    HeldAudit& held = *m_heldAudit;
    try {
        std::lock_guard<std::mutex> hold(m_auditor->lock);
        m_auditor->auditLog->WriteLogEntries(held.eventCode, held.entries);
    } catch (const audit::KorviaException& e) {
        std::string text = "CStoreRoot::WriteToAuditor : Auditor for KorviaServer failed.";
        if (!e.GetMessage().empty()) text += "\n" + e.GetMessage();
        if (!e.GetDetail().empty()) text += "\n" + e.GetDetail() + "\n";
        sitebase::Log(text, sitebase::PROCESS);
    }
    held.entries.clear();
}

}  // namespace korvia::studyservices
