// Opening and releasing associations, C-STORE, C-MOVE, C-ECHO and the syntax set-up of a file.
#include "korvia/objects/DICOMAssociation.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ObjectTrace.h"
#include "korvia/objects/DICOMFile.h"
#include "korvia/objects/DICOMLibrary.h"

namespace korvia::objects {

namespace {

constexpr const char* kClass = "class CDICOMAssociation";
// Command field values of DICOM request messages, set together with a service name before a
// message is sent.
constexpr unsigned short kCStoreRQ = 0x0001;
constexpr unsigned short kCMoveRQ = 0x0021;
constexpr unsigned short kCEchoRQ = 0x0030;
// Tags hold the group in the upper and the element in the lower 16 bits. Group 0000 is the command
// set of a message; the groups 0008 and 0020 further down belong to the data set.
constexpr uint32_t kStatus = 0x00000900;
constexpr uint32_t kMoveDestination = 0x00000600;
constexpr uint32_t kAffectedSOPInstanceUID = 0x00001000;
constexpr uint32_t kSOPClassUID = 0x00080016;
constexpr uint32_t kSOPInstanceUID = 0x00080018;
constexpr uint32_t kQueryRetrieveLevel = 0x00080052;
constexpr uint32_t kStudyInstanceUID = 0x0020000D;
constexpr uint32_t kSeriesInstanceUID = 0x0020000E;
// Waiting is cut into short reads so that the elapsed time can be added up and CMOVE_Series can
// look at its stop flag in between.
constexpr int kReadStep = 5;     // seconds of one response read
constexpr int kEchoWait = 60;
// A C-MOVE response with this status reports progress, and further responses follow it.
constexpr unsigned kPending = 0xFF00;

// Does no more than trace at level 1. The caller still has to return its own status.
void fail(const char* method, const std::string& text) { TraceLine(1, kClass, method, text); }
// The text goes through "%s", so a percent sign in a host name or path is not taken for a format.
void info(int level, const std::string& text) { ObjectLayerTrace(level, __FILE__, __LINE__, "%s", text.c_str()); }
std::string status(DK_STATUS s) { return DK_Error_Message(s); }

// Statuses after which the toolkit has let go of the association.
bool associationGone(DK_STATUS s) {
    // The path overload of CSTORE_ImageFile sets m_associationID to -1 for these, so that neither
    // Close() nor the destructor touches the ID again. DK_TIMEOUT is not among them, so after a
    // timeout the association remains open.
    return s == DK_ASSOCIATION_ABORTED || s == DK_ASSOCIATION_CLOSED || s == DK_INVALID_CONFIG_PARM ||
           s == DK_INVALID_MESSAGE_RECEIVED || s == DK_NETWORK_SHUT_DOWN || s == DK_SYSTEM_ERROR ||
           s == DK_INACTIVITY_TIMEOUT;
}

// Gives the log text for a final C-MOVE status. CMOVE_Series handles success and pending before it
// comes here, so they have no case of their own.
std::string moveStatusName(unsigned value) {
    switch (value) {
    case 0xA701: return "C_MOVE_FAILURE_REFUSED_CANT_CALCULATE";
    case 0xA702: return "C_MOVE_FAILURE_REFUSED_CANT_PERFORM";
    case 0xA801: return "C_MOVE_FAILURE_REFUSED_DEST_UNKNOWN";
    case 0xA900: return "C_MOVE_FAILURE_INVALID_DATASET";
    case 0xB000: return "C_MOVE_WARNING_ONE_OR_MORE_FAILURES";
    case 0xC001: return "C_MOVE_FAILURE_UNABLE_TO_PROCESS";
    default: return FormatText("[UNKNOWN DK_ATT_STATUS: %d]", value);
    }
}

// Names in `folder` ending in ".dcm" (any case), sorted; false when the folder cannot be read or
// holds none.
bool dicomFilesIn(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // The name must be longer than the ending, so a file called just ".dcm" is skipped, while
        // "A1.DCM" is taken.
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dcm") == 0) names.push_back(name);
    }
    closedir(dir);
    // readdir() returns names in no fixed order. Sorting makes the sending order repeatable, but
    // it goes by characters, so "10.dcm" comes before "2.dcm".
    std::sort(names.begin(), names.end());
    return !names.empty();
}

// Puts one slash between parts unless the path already ends in one. A null part counts as empty
// but still brings its slash: "/data", "st", null gives "/data/st/", and a further null adds
// nothing.
std::string joinPath(std::initializer_list<const char*> parts) {
    std::string path;
    for (const char* part : parts) {
        if (!path.empty() && path.back() != '/') path += '/';
        path += part ? part : "";
    }
    return path;
}

}  // namespace

CDICOMAssociation::CDICOMAssociation() = default;

// The library may be null, in which case the application ID is left as it is. The pointer is kept
// because CSTORE_ImageFile passes it to each CDICOMFile it creates; the destructor does not delete
// it.
CDICOMAssociation::CDICOMAssociation(CDICOMLibrary* library) : m_library(library) {
    if (library) SetApplicationID(library->GetApplicationID());
}

CDICOMAssociation::~CDICOMAssociation() {
    // The ID -1 means that no association is open. One that is still open is released in the
    // regular way and not aborted.
    if (m_associationID != -1) Close();
}

// Opens the association, records who the peer is and collects the services it accepted. Failing to
// open is the one toolkit error passed on; later trouble with peer or service information is
// logged as a warning, because the association itself is usable.
DK_STATUS CDICOMAssociation::Open(const char* remoteTitle, const char* host, int port, const char* serviceList) {
    TraceEntry(kClass, "Open()");
    // One object holds one association. Opening a second would overwrite the ID of the first,
    // which could then no longer be closed.
    if (m_associationID != -1) {
        fail("Open()", "Association attempted to be opened when one is already open.");
        return DK_CALL_INVALID_NOW;
    }
    // The toolkit takes the port by address, so it gets a local copy.
    int remotePort = port;
    DK_STATUS s = DK_Open_Association(m_applicationID, &m_associationID, remoteTitle, &remotePort, host, serviceList);
    if (s != DK_NORMAL_COMPLETION) {
        // Puts back the mark for no association whatever the failed call left in the member, so
        // that the destructor does not try to close it.
        m_associationID = -1;
        // A refusal by the peer is told apart from other failures in the log; the caller sees the
        // difference in the returned status.
        if (s == DK_NEGOTIATION_FAILED)
            fail("Open()", FormatText("Unable to open association, rejected by remote AE: %s %s(%d)", remoteTitle, host, port));
        else
            fail("Open()", FormatText("Unable to open association, could not be negotiated with remote AE '%s' on %s(%d): %s",
                                      remoteTitle, host, port, DK_Error_Message(s)));
        return s;
    }
    DK_Assoc_Info assoc{};
    s = DK_Get_Association_Info(m_associationID, &assoc);
    if (s != DK_NORMAL_COMPLETION) {
        fail("Open()", "Warning: Unable to get association info: " + status(s));
        // Falls back on what the caller passed, so that the messages of Close() and Abort() still
        // name the peer. Host name and IP address then hold the same text.
        m_remoteTitle = remoteTitle ? remoteTitle : "";
        m_remoteHostName = m_remoteIPAddress = host ? host : "";
    } else {
        m_remoteTitle = assoc.RemoteApplicationTitle;
        m_remoteHostName = assoc.RemoteHostName;
        m_remoteIPAddress = assoc.RemoteIPAddress;
        info(4, "Connecting to Remote Application:");
        info(4, FormatText("  AE Title:                 %s", assoc.RemoteApplicationTitle));
        info(4, FormatText("  Host name:                %s", assoc.RemoteHostName));
        info(4, FormatText("  IP Address:               %s", assoc.RemoteIPAddress));
        info(4, FormatText("  Implementation Version:   %s", assoc.RemoteImplementationVersion));
        info(4, FormatText("  Implementation Class UID: %s", assoc.RemoteImplementationClassUID));
    }
    DK_Service_Info service{};
    // SetFileTransferSyntax() later searches this list for the syntax agreed for a service, so it
    // depends on Open() having run.
    for (s = DK_Get_First_Acceptable_Service(m_associationID, &service); s == DK_NORMAL_COMPLETION;
         s = DK_Get_Next_Acceptable_Service(m_associationID, &service))
        m_acceptedServices.push_back(service);
    // DK_END_OF_LIST is the normal end of the walk. Any other status means that the list may be
    // incomplete.
    if (s != DK_END_OF_LIST) fail("Open()", "Warning: Unable to get service info: " + status(s));
    return DK_NORMAL_COMPLETION;
}

void CDICOMAssociation::Close() {
    TraceEntry(kClass, "Close()");
    // Makes the call harmless when nothing is open, for instance after a failed Open().
    if (m_associationID == -1) return;
    DK_STATUS s = DK_Close_Association(&m_associationID);
    if (s == DK_NORMAL_COMPLETION)
        info(3, FormatText("Association closed with AE:%s Host:%s(%s) ", m_remoteTitle.c_str(), m_remoteHostName.c_str(),
                           m_remoteIPAddress.c_str()));
    else
        fail("Close()", FormatText("Unable to close association  with remote AE '%s': %s", m_remoteTitle.c_str(),
                                   DK_Error_Message(s)));
}

// Ends the association without the regular release that Close() asks for. CECHO_Target() uses it
// when sending reports an aborted association.
void CDICOMAssociation::Abort() {
    TraceEntry(kClass, "Abort()");
    if (m_associationID == -1) return;
    DK_STATUS s = DK_Abort_Association(&m_associationID);
    if (s == DK_NORMAL_COMPLETION)
        info(3, FormatText("Association aborted with AE:%s Host:%s(%s) ", m_remoteTitle.c_str(),
                           m_remoteHostName.c_str(), m_remoteIPAddress.c_str()));
    else
        fail("Abort()", FormatText("Unable to abort association  with remote AE '%s': %s", m_remoteTitle.c_str(),
                                   DK_Error_Message(s)));
}

// ---- C-STORE ---------------------------------------------------------------------------------

DK_STATUS CDICOMAssociation::ReadStoreResponse(long responseWait) {
    // Adds up the full read steps that passed without a message. With a responseWait of 12 the
    // reads end at 5, 10 and 15 seconds, and the third one gives up. Even a wait of 0 allows one
    // read of 5 seconds.
    long elapsed = 0;
    for (;;) {
        int response = -1;
        char* service = nullptr;
        unsigned short command = 0;
        DK_STATUS s = DK_Read_Message(m_associationID, kReadStep, &response, &service, &command);
        if (s == DK_TIMEOUT) {
            elapsed += kReadStep;
            if (elapsed >= responseWait) {
                fail("CSTORE_ImageFile()", "Timed out waiting for C-STORE-RSP message");
                return DK_TIMEOUT;
            }
            continue;
        }
        // A timeout is the one status that leads to another read; every other error ends the wait
        // and goes to the caller unchanged.
        if (s != DK_NORMAL_COMPLETION) {
            fail("CSTORE_ImageFile()", "Unable to read C-STORE-RSP message: " + status(s));
            return s;
        }
        // The status must be read before the response is freed on the next line.
        bool accepted = CheckResponseMessage(response);
        DK_Free_Message(&response);
        if (accepted) return DK_NORMAL_COMPLETION;
        fail("CSTORE_ImageFile()", "Remote system did not accept C-STORE-RQ!");
        // A refusal returns the same code as a missing answer, so the two can be told apart in the
        // log but not by the return value. The association is not given up for it.
        return DK_TIMEOUT;
    }
}

// Turns the object's own message into a C-STORE request, sends it and waits for the answer. The
// message belongs to the file and is not freed here. After the call the file remains in message
// form with its command set filled in, including when a step fails halfway.
DK_STATUS CDICOMAssociation::CSTORE_ImageFile(CDICOMFile& file, long responseWait, bool stop) {
    TraceEntry(kClass, "CSTORE_ImageFile()");
    const char* method = "CSTORE_ImageFile()";
    file.SetToMessage();
    int request = file.GetObjectID();
    // A DICOM UID has at most 64 characters, which leaves one byte for the terminating null.
    char uid[65] = {};
    char service[65] = {};
    DK_STATUS s = DK_Get_Value_To_String(request, kSOPClassUID, sizeof uid, uid);
    if (s != DK_NORMAL_COMPLETION) {
        fail(method, "Unable to get SOP class uid: " + status(s));
        return s;
    }
    // The toolkit addresses services by name, so the SOP class UID of the object is translated
    // first.
    if ((s = DK_Get_Dicora_Service(uid, service, sizeof service)) != DK_NORMAL_COMPLETION) {
        fail(method, "Unable to get Dicora service: " + status(s));
        return s;
    }
    if ((s = DK_Set_Service_Command(request, service, kCStoreRQ)) != DK_NORMAL_COMPLETION) {
        fail(method, "Unable to set message service/command: " + status(s));
        return s;
    }
    // Reuses the buffer. The SOP class UID is no longer needed once the service name is known.
    if ((s = DK_Get_Value_To_String(request, kSOPInstanceUID, sizeof uid, uid)) != DK_NORMAL_COMPLETION) {
        fail(method, "Unable to get SOP Instance UID: " + status(s));
        return s;
    }
    // The command set must name the same instance as the data set that travels with it, hence the
    // copy.
    if ((s = DK_Set_Value_From_String(request, kAffectedSOPInstanceUID, uid)) != DK_NORMAL_COMPLETION) {
        fail(method, "Unable to set Affected SOP Instance UID: " + status(s));
        return s;
    }
    if ((s = DK_Send_Request_Message(m_associationID, request)) != DK_NORMAL_COMPLETION) {
        fail(method, "Unable to send C-STORE-RQ message: " + status(s));
        return s;
    }
    // Looked at after the request has gone out. DK_TIMEOUT here means that no response was waited
    // for, not that nothing was sent.
    if (stop) return DK_TIMEOUT;
    return ReadStoreResponse(responseWait);
}

// Tells whether the peer kept the object. Success and the three known warnings give true;
// failures, unknown codes and a response without a readable status give false.
bool CDICOMAssociation::CheckResponseMessage(int responseID) {
    TraceEntry(kClass, "CheckResponseMessage()");
    unsigned int value = 0;
    DK_STATUS s = DK_Get_Value_To_UInt(responseID, kStatus, &value);
    if (s != DK_NORMAL_COMPLETION) {
        fail("CheckResponseMessage()", FormatText("Unable to get status from message: %s.", DK_Error_Message(s)));
        return false;
    }
    if (value == 0) return true;
    fail("CheckResponseMessage()", "Response message was not C_STORE_SUCCESS:\n");
    // The codes are compared exactly and not by range: 0xA700 has its own text, while 0xA701 ends
    // in the default branch. Both give false.
    switch (value) {
    case 0xB000:
    case 0xB006:
    // A warning means that the object was stored, so sending counts as successful. The three codes
    // share one log text.
    case 0xB007: fail("CheckResponseMessage()", "C_STORE_WARNING_ELEMENTS_DISCARDED"); return true;
    case 0x0110: fail("CheckResponseMessage()", "C_STORE_FAILURE_PROCESSING_FAILURE"); return false;
    case 0xA700: fail("CheckResponseMessage()", "C_STORE_FAILURE_REFUSED_NO_RESOURCES"); return false;
    case 0xA900: fail("CheckResponseMessage()", "C_STORE_FAILURE_INVALID_DATASET"); return false;
    case 0xC000: fail("CheckResponseMessage()", "C_STORE_FAILURE_CANNOT_UNDERSTAND"); return false;
    default:
        // Neither success nor a known warning: the peer did not store the object (PS3.4 B.2.3).
        fail("CheckResponseMessage()", FormatText("Unknown status: 0x%x", value));
        return false;
    }
}

// Reads the file into a temporary object, sends it through the overload above and looks after the
// association ID. DK_CANNOT_COMPLY means that the file could not be read and nothing went to the
// peer.
DK_STATUS CDICOMAssociation::CSTORE_ImageFile(const char* path, long responseWait, bool stop) {
    TraceEntry(kClass, "CSTORE_ImageFile()");
    TraceLine(5, kClass, "CSTORE_ImageFile()", FormatText("Sending image file: %s", path ? path : ""));
    CDICOMFile file(m_library);
    if (!file.ReadImageFile(path)) {
        fail("CSTORE_ImageFile()", FormatText("Could not read file: %s", path ? path : ""));
        return DK_CANNOT_COMPLY;
    }
    DK_STATUS s = CSTORE_ImageFile(file, responseWait, stop);
    if (associationGone(s)) {
        // The toolkit no longer knows this association. Setting the ID to -1 keeps Close() from
        // using it and lets Open() be called again.
        m_associationID = -1;
        fail("CSTORE_ImageFile()", "Unable to send C-STORE-RQ message: " + status(s));
    }
    return s;
}

// Sends either one named image or all .dcm files of a folder. stop is a reference, so another part
// of the program can set it while the files are going out.
DK_STATUS CDICOMAssociation::CSTORE_ImageFiles(long responseWait, bool& stop, const char* first, const char* second,
                                               const char* third, const char* image, const char* root) {
    TraceEntry(kClass, "CSTORE_ImageFiles()");
    const char* method = "CSTORE_ImageFiles()";
    // The root comes last in the parameters but first in the path: root "/data" with "st", "se"
    // and "im" gives "/data/st/se/im".
    std::string folder = joinPath({root, first, second, third});
    // With an image name the folder is not listed. The ending is appended in lower case, so on a
    // case-sensitive file system "A1.DCM" is not found this way, although the folder listing would
    // take it.
    if (image && *image) {
        std::string path = joinPath({folder.c_str(), (std::string(image) + ".dcm").c_str()});
        DK_STATUS s = CSTORE_ImageFile(path.c_str(), responseWait, stop);
        if (s == DK_NORMAL_COMPLETION) info(4, FormatText("Sent single image file: %s", path.c_str()));
        else info(1, FormatText("Unable to send single image: %s", path.c_str()));
        return s;
    }
    // File names are appended directly below, so the folder needs its closing slash.
    folder += '/';
    TraceLine(5, kClass, method, "Directory to send files from:");
    TraceLine(5, kClass, method, folder);
    std::vector<std::string> names;
    // An unreadable folder and one without matching files are both reported as DK_CANNOT_COMPLY,
    // so sending nothing does not pass for success.
    if (!dicomFilesIn(folder, names)) {
        fail(method, FormatText("Traversal of directory failed, cannot send images: %s", (folder + "*.dcm").c_str()));
        return DK_CANNOT_COMPLY;
    }
    DK_STATUS result = DK_NORMAL_COMPLETION;
    int count = 0;
    for (const std::string& name : names) {
        // The first failure ends the run and its status is returned. Images already sent stay with
        // the peer, and the final count in the log tells how many there were.
        result = CSTORE_ImageFile((folder + name).c_str(), responseWait, stop);
        if (result != DK_NORMAL_COMPLETION) {
            fail(method, FormatText("Sending of image failed: %s", name.c_str()));
            break;
        }
        ++count;
        // Checked after counting, because the current image was sent and accepted. The result
        // becomes DK_TIMEOUT even though no image failed.
        if (stop) {
            TraceLine(3, kClass, method, "Terminating due to stop request");
            result = DK_TIMEOUT;
            break;
        }
    }
    info(3, FormatText("Successfully sent %d total images", count));
    return result;
}

// ---- C-MOVE ----------------------------------------------------------------------------------

DK_STATUS CDICOMAssociation::CMOVE_Series(long responseWait, bool& stop, const char* destination,
                                          const char* studyUID, const char* seriesUID) {
    TraceEntry(kClass, "CMOVE_Series()");
    const char* method = "CMOVE_Series()";
    // One pass sends one request and reads its responses. Another pass follows when reading a
    // response fails and no stop was asked for; each other outcome returns.
    for (;;) {
        int request = -1;
        DK_STATUS s = DK_Open_Empty_Message(&request);
        if (s != DK_NORMAL_COMPLETION) {
            fail(method, "CDICOMAssociation::CMOVE_Series: Unable to  DK_Open_Empty_Message for C_MOVE_RQ");
            return s;
        }
        if ((s = DK_Set_Service_Command(request, "STUDY_ROOT_QR_MOVE", kCMoveRQ)) != DK_NORMAL_COMPLETION) {
            fail(method,
                 "CDICOMAssociation::CMOVE_Series: Unable to DK_Set_Service_Command for Study Root QR Move and C_MOVE_RQ");
            DK_Free_Message(&request);
            return s;
        }
        // A move at SERIES level in the study root model needs the study UID as well as the series
        // UID. The destination is the title of the application that receives the images, which
        // need not be this one.
        const std::pair<uint32_t, const char*> values[] = {{kQueryRetrieveLevel, "SERIES"},
                                                           {kMoveDestination, destination},
                                                           {kSeriesInstanceUID, seriesUID},
                                                           {kStudyInstanceUID, studyUID}};
        for (const auto& [tag, value] : values) {
            // A null argument is sent on as empty text and is left to the validation below.
            if ((s = DK_Set_Value_From_String(request, tag, value ? value : "")) != DK_NORMAL_COMPLETION) {
                DK_Free_Message(&request);
                return s;
            }
        }
        DK_Validation_Error* error = nullptr;
        // Success has its own code here, DK_MESSAGE_VALIDATES. A comparison with
        // DK_NORMAL_COMPLETION, as used for the other calls, would not fit.
        s = DK_Validate_Message(request, &error, 2);
        if (s != DK_MESSAGE_VALIDATES) {
            fail(method, "Outgoing C-MOVE message does not validate");
            DK_Free_Message(&request);
            return s;
        }
        s = DK_Send_Request_Message(m_associationID, request);
        // Freed before the send status is tested, so the error path and the response loop have no
        // request left to release.
        DK_Free_Message(&request);
        if (s != DK_NORMAL_COMPLETION) {
            TraceLine(1, kClass, method,
                      FormatText("DK_Send_Request_Message error (%d)%s  sending to %s", static_cast<int>(s),
                                 DK_Error_Message(s), destination ? destination : ""));
            return s;
        }

        // Counts the silent reads of this request and is not reset by a pending response. With a
        // responseWait of 10 the second read without a message gives up, even if progress reports
        // came in between.
        long elapsed = 0;
        bool done = false, timedOut = false;
        DK_STATUS result = DK_NORMAL_COMPLETION;
        // The flag is tested before each read, so a stop takes effect after at most one read step.
        while (!done && !stop) {
            int response = -1;
            char* service = nullptr;
            unsigned short command = 0;
            s = DK_Read_Message(m_associationID, kReadStep, &response, &service, &command);
            if (s == DK_TIMEOUT) {
                elapsed += kReadStep;
                if (elapsed >= responseWait) {
                    fail(method, "Timed out waiting for C-MOVE-RSP message");
                    result = DK_TIMEOUT;
                    timedOut = true;
                    break;
                }
                continue;
            }
            if (s != DK_NORMAL_COMPLETION) {
                fail(method, "Unable to read C-MOVE-RSP message: " + status(s));
                if (response != -1) DK_Free_Message(&response);
                break;
            }
            unsigned int value = 0;
            // The value is fetched and the response freed at once, so none of the branches below
            // has to release it.
            DK_STATUS read = DK_Get_Value_To_UInt(response, kStatus, &value);
            DK_Free_Message(&response);
            if (read != DK_NORMAL_COMPLETION) {
                fail(method, "Failure to process C-MOVE-RSP Message.  Unable to get status tag: " + status(read));
                // A response without a readable status decides nothing, so the loop goes on to the
                // next one.
                continue;
            }
            if (value == 0) {
                done = true;
                result = DK_NORMAL_COMPLETION;
            } else if (value != kPending) {
                TraceLine(1, kClass, method,
                          FormatText("%s moving series %s to AE title %s", moveStatusName(value).c_str(),
                                     seriesUID ? seriesUID : "", destination ? destination : ""));
                // Every final status other than success ends up here, including 0xB000, which
                // reports that some of the images failed. The caller gets DK_CANNOT_COMPLY and
                // finds the kind in the log.
                done = true;
                result = DK_CANNOT_COMPLY;
            }
        }
        // Both flags are still false after a failed read or a stop, so those two cases go on to
        // the next test.
        if (done || timedOut) return result;
        if (stop) return DK_TIMEOUT;
        // The read failed: ask again.
    }
}

// ---- C-ECHO ----------------------------------------------------------------------------------

DK_STATUS CDICOMAssociation::CECHO_Target() {
    // Checks that the peer answers: sends an echo request over the open association and demands a
    // response with status 0. It needs a successful Open() whose service list includes
    // STANDARD_ECHO.
    TraceEntry(kClass, "CECHO_Target()");
    const char* method = "CECHO_Target()";
    int request = -1;
    DK_STATUS s = DK_Open_Empty_Message(&request);
    if (s != DK_NORMAL_COMPLETION) {
        fail(method, "Unable to open an empty message for echo.");
        return s;
    }
    if ((s = DK_Set_Service_Command(request, "STANDARD_ECHO", kCEchoRQ)) != DK_NORMAL_COMPLETION) {
        fail(method, "Unable to set service and command for Standard Echo and C_ECHO_RQ.");
        DK_Free_Message(&request);
        return s;
    }
    if ((s = DK_Send_Request_Message(m_associationID, request)) != DK_NORMAL_COMPLETION) {
        if (s == DK_ASSOCIATION_ABORTED) {
            fail(method, "DK_Send_Request_Message Aborted");
            // Abort() returns at once if the toolkit has already set the ID to -1, and otherwise
            // ends the association from this side.
            Abort();
        } else {
            fail(method, "Failure attempting to send echo message");
        }
        // Releases the request on both failure branches above.
        DK_Free_Message(&request);
        return s;
    }
    if (DK_Free_Message(&request) != DK_NORMAL_COMPLETION) fail(method, "Unable to free echo message");
    int response = -1;
    char* service = nullptr;
    unsigned short command = 0;
    // A single read of up to 60 seconds and no loop, so unlike the C-STORE and C-MOVE waits it
    // cannot be changed by the caller.
    if ((s = DK_Read_Message(m_associationID, kEchoWait, &response, &service, &command)) != DK_NORMAL_COMPLETION) {
        fail(method, "Unable to read echo response message");
        return s;
    }
    unsigned int value = 0;
    // The status is taken out before the response is freed and judged afterwards, so that the
    // message is released in either case.
    DK_STATUS read = DK_Get_Value_To_UInt(response, kStatus, &value);
    if (DK_Free_Message(&response) != DK_NORMAL_COMPLETION) fail(method, "Unable to free echo response");
    // A peer that answers with anything but success (PS3.7 9.3.5.2) did not verify.
    if (read != DK_NORMAL_COMPLETION || value != 0) {
        // value starts at 0, so a log entry showing 0x0000 means that the status could not be
        // read.
        fail(method, FormatText("C-ECHO-RSP status is not success: 0x%04x", value));
        return DK_CANNOT_COMPLY;
    }
    return DK_NORMAL_COMPLETION;
}

// ---- syntaxes --------------------------------------------------------------------------------

TRANSFER_SYNTAX CDICOMAssociation::GetAcceptedSyntaxOfSOPClass(const char* sopClassUID) {
    TraceEntry(kClass, "GetAcceptedSyntaxOfSOPClass()");
    const char* method = "GetAcceptedSyntaxOfSOPClass()";
    DK_Service_Info service{};
    DK_STATUS s;
    // Asks the toolkit for the list again and does not use m_acceptedServices. Service names are
    // translated to UIDs one by one until one matches.
    for (s = DK_Get_First_Acceptable_Service(m_associationID, &service); s == DK_NORMAL_COMPLETION;
         s = DK_Get_Next_Acceptable_Service(m_associationID, &service)) {
        char uid[64] = {};
        if (DK_Get_UID_From_Dicora_Service(service.ServiceName, uid, sizeof uid) != DK_NORMAL_COMPLETION) {
            fail(method, "Unable to get SOP Class UID for Service Name");
            // The value 0 is the answer for a failed translation as well as for a class that was
            // not accepted, and the caller cannot tell them apart. One failed translation ends the
            // search, even if a later service would match.
            return static_cast<TRANSFER_SYNTAX>(0);
        }
        // The first match wins, so a class accepted with several syntaxes yields the one listed
        // first. A null UID matches nothing.
        if (sopClassUID && std::strcmp(uid, sopClassUID) == 0) return static_cast<TRANSFER_SYNTAX>(service.SyntaxType);
    }
    if (s != DK_END_OF_LIST) fail(method, "Unable to recurse through Accepted Services: " + status(s));
    return static_cast<TRANSFER_SYNTAX>(0);
}

// Prepares a file for sending in the syntax agreed for its service: SOP class UID, then service
// name, then the entry that Open() stored. Uncompressed and JPEG 2000 results are handled, and
// others are refused. Call it after Open() and before CSTORE_ImageFile().
bool CDICOMAssociation::SetFileTransferSyntax(CDICOMFile& file, const char* pixelPath) {
    TraceEntry(kClass, "SetFileTransferSyntax()");
    const char* method = "SetFileTransferSyntax()";
    char uid[66] = {};
    char service[48] = {};
    DK_STATUS s = DK_Get_Value_To_String(file.GetObjectID(), kSOPClassUID, sizeof uid, uid);
    if (s != DK_NORMAL_COMPLETION) {
        fail(method, "Unable to get SOP class uid: " + status(s));
        return false;
    }
    if ((s = DK_Get_Dicora_Service(uid, service, sizeof service)) != DK_NORMAL_COMPLETION) {
        fail(method, "Unable to get Dicora service: " + status(s));
        return false;
    }
    // Takes the first entry with this service name. If the peer accepted the service with more
    // than one syntax, the later ones are not considered.
    auto found = std::find_if(m_acceptedServices.begin(), m_acceptedServices.end(),
                              [&](const DK_Service_Info& info) { return std::strcmp(info.ServiceName, service) == 0; });
    if (found == m_acceptedServices.end()) {
        fail(method, "Unable to find negotiated service for the DICOM message!");
        return false;
    }
    auto negotiated = static_cast<TRANSFER_SYNTAX>(found->SyntaxType);
    char syntaxUID[66] = {};
    // Needed for the log line alone. If the lookup fails, the work goes on without it.
    if (DK_Get_Transfer_Syntax_From_Enum(negotiated, syntaxUID, sizeof syntaxUID) == DK_NORMAL_COMPLETION)
        info(3, FormatText("Found matching presentation context for service %s and transfer syntax %s", service, syntaxUID));
    auto j2k = [](TRANSFER_SYNTAX t) { return t == JPEG_2000_LOSSLESS_ONLY || t == JPEG_2000; };
    TRANSFER_SYNTAX current = file.m_transferSyntax;
    // A range test on the enumeration, so it depends on the uncompressed syntaxes lying between
    // these two values.
    if (negotiated >= IMPLICIT_LITTLE_ENDIAN && negotiated <= EXPLICIT_BIG_ENDIAN) {
        if (j2k(current)) {
            // The pixel data has to be in the object before the conversion. Without it
            // ConvertFile() would change the syntax but have nothing to decode.
            if (!file.ReadPixelDataFromFile(pixelPath) || !file.ConvertFile(EXPLICIT_LITTLE_ENDIAN)) return false;
        } else {
            file.m_transferSyntax = negotiated;
        }
        info(4, "Successfully setup object to be transfered as uncompressed.");
        return true;
    }
    if (j2k(negotiated)) {
        if (current == EXPLICIT_LITTLE_ENDIAN || j2k(current)) {
            if (current == EXPLICIT_LITTLE_ENDIAN) {
                TraceLine(4, kClass, method,
                          "Removing pixel data, converting transfer syntax, and adding jpeg2000 data into file.");
                // With the pixel data gone, ConvertFile() changes the syntax without compressing
                // anything. The ready-made JPEG 2000 data is then read from pixelPath.
                if (!file.RemovePixelData()) {
                    fail(method, "Unable to remove pixel data from message before transfering as compressed.");
                    return false;
                }
            }
            // Returns at once when the object already has the negotiated syntax.
            if (!file.ConvertFile(negotiated)) {
                fail(method, "Unable to convert file to proper compressed transfer syntax.");
                return false;
            }
            // Comes last, so that the compressed data enters an object that already carries the
            // matching syntax. Read in earlier, it would be labelled as explicit little endian and
            // sent through the codec.
            if (!file.ReadPixelDataFromFile(pixelPath)) {
                fail(method, "Unable to insert jpeg2000 pixel data into message.");
                return false;
            }
        }
        info(4, "Successfully setup object to be transfered as compressed.");
        return true;
    }
    // Reached for example when RLE or baseline JPEG was negotiated. The file is left unchanged.
    fail(method, "Unknown transfer syntax negotiated over association.");
    return false;
}

}  // namespace korvia::objects
