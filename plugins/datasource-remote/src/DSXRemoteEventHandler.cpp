// Studies opened and closed by the viewer, and retrieval through the image receiver: the request
// goes to its send pipe and the job into the shared queue as a "Pending" receive item.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "DSXModule.h"
#include "DSXObjects.h"
#include "StudyHeaderCache.h"
#include "korvia/sitebase/NamedPipe.h"
#include "korvia/sitebase/ProcessControl.h"
#include "korvia/sitebase/ProcessManager.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/ServiceControl.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/studyservices/RequestObject.h"

namespace korvia::dsxnet {

namespace {

int pipeAttempts = 2000;
std::chrono::milliseconds pipePause{10};
std::chrono::milliseconds receiverPause{1000};

void Copy(char* field, std::size_t size, const std::string& text) { std::snprintf(field, size, "%s", text.c_str()); }

// One item of a retrieval: the device's address and the item's texts by level.
struct RetrieveItem {
    std::string studyUid, seriesUid, patientId, patientName, date;
};

bool ItemTexts(void* record, int level, int& deviceId, RetrieveItem& item) {
    if (!record) return false;
    if (level == 1) {
        auto* study = static_cast<StudyRootTags*>(record);
        deviceId = study->DeviceID;
        item = {study->StudyInstanceUID, {}, study->PatientID, study->PatientsName, study->StudyDate};
        return true;
    }
    if (level == 2) {
        auto* series = static_cast<DSXSeriesRecord*>(record);
        deviceId = series->Leading;
        item = {series->Tags[0], series->Tags[17], series->Tags[12], series->Tags[7], series->Tags[2]};
        return true;
    }
    return false;
}

// The receiver's answer to one request: true when it read it.
bool SendToReceiver(const std::string& request) {
    sitebase::CKorviaNamedPipe pipe(sitebase::PIPE_CLIENT);
    for (int attempt = 0; attempt < pipeAttempts; ++attempt) {
        std::this_thread::sleep_for(pipePause);
        if (pipe.SendRequest(request)) return true;
        if (!pipe.Reply().empty()) return false;  // refused: trying again changes nothing
    }
    return false;
}

void MarkFailed(int slot, const std::string& message) {
    sitebase::QUEUEITEM item{};
    if (slot < 0 || !sitebase::CQueueManager::GetItem(slot, &item)) return;
    sitebase::CQueueManager::SetStatus(&item, "Failed");
    sitebase::CQueueManager::SetMessage(&item, message);
}

// The receiver's first word on a study's retrieve, read from the study's queue item.
enum class FirstAnswer { Waiting, Arriving, Failed, NothingSent, Gone };

FirstAnswer ReadFirstAnswer(const std::string& studyUid, sitebase::QUEUEITEM& item) {
    sitebase::QUEUEITEM key{};
    Copy(key.szIdentifier, sizeof key.szIdentifier, studyUid);
    Copy(key.szType, sizeof key.szType, "Receive");
    sitebase::CQueueManager queue;
    const int slot = sitebase::CQueueManager::FindItem(&key);
    if (slot < 0 || !sitebase::CQueueManager::GetItem(slot, &item)) return FirstAnswer::Gone;
    if (item.nImageCount > 0 || std::strcmp(item.szStatus, "Active") == 0) return FirstAnswer::Arriving;
    if (std::strcmp(item.szStatus, "Failed") == 0) return FirstAnswer::Failed;
    if (std::strcmp(item.szStatus, "Idle") == 0) return FirstAnswer::NothingSent;
    return FirstAnswer::Waiting;
}

// Waits for the first word on each study: true when images are coming for all of them. A
// refusal or failure is told; the user's Cancel cancels the retrieve.
bool AwaitFirstAnswers(const std::vector<std::pair<RetrieveItem, std::string>>& studies) {
    DSXPrompt& prompt = CDSXApp::Instance().Prompt();
    for (const auto& [item, device] : studies) {
        sitebase::QUEUEITEM row{};
        FirstAnswer answer = FirstAnswer::Waiting;
        const bool waited = prompt.Wait("Retrieving the study from " + device + "...", [&] {
            answer = ReadFirstAnswer(item.studyUid, row);
            return answer != FirstAnswer::Waiting;
        });
        if (!waited) {
            sitebase::CQueueManager queue;
            if (ReadFirstAnswer(item.studyUid, row) == FirstAnswer::Waiting) {
                sitebase::CQueueManager::RequestCancel(row);
                sitebase::CQueueManager::SetStatus(&row, "Failed");
                sitebase::CQueueManager::SetMessage(&row, "The retrieve was cancelled.");
            }
            return false;
        }
        if (answer == FirstAnswer::Failed) {
            const std::string why = row.szMessage[0] ? row.szMessage : "The retrieve from " + device + " failed.";
            prompt.Tell("The study cannot be opened. " + why, DSXPrompt::Stop);
            return false;
        }
        if (answer == FirstAnswer::NothingSent) {
            prompt.Tell("The study cannot be opened. " + device + " sent no images for it.", DSXPrompt::Stop);
            return false;
        }
        if (answer == FirstAnswer::Gone) return false;  // deleted from the network queue meanwhile
    }
    return true;
}

// The retrieval; 0 when it was refused or an item could not be sent. With `awaitFirstAnswer`
// (the viewer opens what it retrieves) it also waits until images come or the peer refuses.
int RetrieveRecords(void* const* records, int count, int level, bool awaitFirstAnswer) {
    CDSXApp& app = CDSXApp::Instance();
    {
        auto key = sitebase::OpenSettingsKey();
        if (sitebase::GetRegLocalMachineInt(key ? &*key : nullptr, "Suspend Receive Operations", 1) != 0) {
            app.Prompt().Tell(
                "The receive operation is suspended because Korvia's disk is filling up.  Please free "
                "up some disk space and try again.",
                DSXPrompt::Warning);
            return 0;
        }
    }
    if (!DSXRemoteEventHandler::EnsureImageReceiverRunning()) return 0;
    std::string localTitle = CDSXApp::ReadAETitle();
    const char* levelText = level == 1 ? "STUDY" : level == 2 ? "SERIES" : "";
    int result = 1;
    std::vector<std::pair<RetrieveItem, std::string>> sent;  // each study once, with its device's name
    for (int i = 0; i < count; ++i) {
        int deviceId = 0;
        RetrieveItem item;
        if (!records || !ItemTexts(records[i], level, deviceId, item)) {
            result = 0;
            continue;
        }
        // Each item is fetched from its own device: without its row the item fails alone.
        auto device = LookUpDevice(deviceId, true);
        if (!device) {
            result = 0;
            continue;
        }
        studyservices::CRequestObjectInfo request(device->aeTitle, device->host, device->port, localTitle, levelText,
                                                  item.studyUid, item.seriesUid, "");
        std::string packed;
        if (!request.PackageSendingObject(packed)) {
            app.Prompt().Tell(request.GetErrorMessage(), DSXPrompt::Stop);
            return 0;
        }
        bool taken = SendToReceiver(packed);
        int slot = DSXRemoteEventHandler::AddRetrieveQueueItem(item.studyUid, item.patientId, item.patientName,
                                                               item.date, "Receive");
        if (!taken) {
            // The receiver never read the request, so nothing will arrive for this item.
            MarkFailed(slot, "The image receiver did not take the retrieve request.");
            result = 0;
        } else if (std::none_of(sent.begin(), sent.end(), [&](const auto& s) { return s.first.studyUid == item.studyUid; })) {
            sent.emplace_back(item, device->description.empty() ? device->aeTitle : device->description);
        }
    }
    if (result && awaitFirstAnswer && !AwaitFirstAnswers(sent)) return 0;
    return result;
}

}  // namespace

// For tests: how often and how far apart the pipe and the receiver are tried.
void SetRetrievePacing(int attempts, std::chrono::milliseconds pipeWait, std::chrono::milliseconds receiverWait) {
    pipeAttempts = attempts;
    pipePause = pipeWait;
    receiverPause = receiverWait;
}

int DSXRemoteEventHandler::RegisterStudy(const std::string& studyUid, const std::string&, int, int noLoad,
                                         DSXWindow window, int context, NotifyCallback callback) {
    if (studyUid.empty()) return 2;
    StudyHeaderCache& cache = CDSXApp::Instance().Cache();
    cache.SetOwnerValues(context, callback ? 1 : 0);
    int owner = static_cast<int>(window);
    cache.AddStudyOwner(studyUid, owner);
    if (noLoad) return 0;
    if (!cache.LoadStudyHeaders(studyUid, "", "")) {
        cache.RemoveStudyOwner(studyUid, owner);
        return 2;
    }
    return 0;
}

int DSXRemoteEventHandler::UnregisterStudies(const std::string* studyUids, int count, int, DSXWindow window) {
    StudyHeaderCache& cache = CDSXApp::Instance().Cache();
    for (int i = 0; studyUids && i < count; ++i) cache.RemoveStudyOwner(studyUids[i], static_cast<int>(window));
    return 1;
}

int DSXRemoteEventHandler::RetrieveItems(void* const* records, int count, int level) {
    if (!RetrieveRecords(records, count, level, true)) return 0;
    StartQueueMonitor(true);
    return 1;
}

int DSXRemoteEventHandler::NotifyItems(int command, void* const* records, int count, int level, CEncryptInfo*, int) {
    if (command == 2) {
        if (RetrieveRecords(records, count, level, false)) StartQueueMonitor();
    } else if (command == 3) {
        StartQueueMonitor();
    }
    return 0;
}

int DSXRemoteEventHandler::CanExit(int) { return 1; }

int DSXRemoteEventHandler::EnsureImageReceiverRunning() {
    const char* receiver = "ImageReceiver.exe";
    if (sitebase::CProcessManager::IsProcessRunning(std::string(receiver))) return 1;
    CDSXApp& app = CDSXApp::Instance();
    app.Prompt().Tell("The DICOM Server process is not running.  Service will now be started.", DSXPrompt::Information);
    auto poll = [&] {
        for (int i = 0; i < 10; ++i) {
            if (sitebase::CProcessManager::IsProcessRunning(std::string(receiver))) return true;
            std::this_thread::sleep_for(receiverPause);
        }
        return sitebase::CProcessManager::IsProcessRunning(std::string(receiver)) != 0;
    };
    if (sitebase::QueryService() != 4) sitebase::ControlService(2);
    if (poll()) return 1;
    sitebase::CProcessManager::StartProcess(std::string(receiver), 1);
    if (poll()) return 1;
    app.Prompt().Tell(std::string("Service could not be started--study is not being retrieved.\n") +
                          "If the DICOM Server process was stopped manually, it will need\n" +
                          "to be restarted manually through the Process Manager.",
                      DSXPrompt::Stop);
    return 0;
}

int DSXRemoteEventHandler::AddRetrieveQueueItem(const std::string& identifier, const std::string& patientId,
                                                const std::string& patientName, const std::string& date,
                                                const std::string& type) {
    sitebase::QUEUEITEM item;
    std::memset(&item, 0, sizeof item);
    Copy(item.szIdentifier, sizeof item.szIdentifier, identifier);
    Copy(item.szStatus, sizeof item.szStatus, "Pending");
    Copy(item.szType, sizeof item.szType, type);
    Copy(item.szPatientID, sizeof item.szPatientID, patientId);
    Copy(item.szPatientName, sizeof item.szPatientName, patientName);
    Copy(item.szStudyDate, sizeof item.szStudyDate, date);
    sitebase::CQueueManager queue;
    int slot = sitebase::CQueueManager::FindItem(&item);
    if (slot < 0) {
        sitebase::CQueueManager::Add(&item, &slot);
    } else {
        // An item still under way is this retrieve's too and stays as it is; one that ended starts
        // anew, or the counts of the last retrieve would be added to this one's. The monitor
        // redraws items whose updated flag is set.
        sitebase::QUEUEITEM existing{};
        if (!sitebase::CQueueManager::GetItem(slot, &existing)) {
        } else if (std::strcmp(existing.szStatus, "Idle") != 0 && std::strcmp(existing.szStatus, "Failed") != 0) {
            sitebase::CQueueManager::SetUpdated(&existing, true);
        } else {
            // started and last active now, not when the last attempt was
            sitebase::CQueueManager::Restart(&existing);
        }
    }
    // a running queue monitor shows the job at once
    sitebase::NotifyQueueMonitor(slot);
    return slot;
}

int DSXRemoteEventHandler::StartQueueMonitor(bool behind) {
    std::string command = sitebase::ProgramPath("JobBoard.exe");
    if (command.find('"') == std::string::npos) command = "\"" + command + "\"";
    if (behind) command += " --behind";
    if (!sitebase::StartProcess(command, nullptr, nullptr, 5)) {
        CDSXApp::Instance().Prompt().Tell("Could not start the Korvia Network Queue (JobBoard.exe).",
                                          DSXPrompt::Warning);
        return 0;
    }
    return 1;
}

}  // namespace korvia::dsxnet
