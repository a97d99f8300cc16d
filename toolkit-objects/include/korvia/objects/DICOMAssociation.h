// CDICOMAssociation: the client side of one DICOM association. Opens an association from the
// local application to a remote entity, sends files with C-STORE, asks an archive to move a series
// with C-MOVE, verifies a peer with C-ECHO and prepares files for the syntax negotiated for them.
//
// One object serves one thread. The stop flags belong to the caller and may be set from another
// thread: they are looked at between sent files and between 5-second reads.
#pragma once

#include <string>
#include <vector>

#include "dicora/dicora.h"

namespace korvia::objects {

class CDICOMLibrary;
class CDICOMFile;

class CDICOMAssociation {
public:
    CDICOMAssociation();
    explicit CDICOMAssociation(CDICOMLibrary* library);
    ~CDICOMAssociation();  // releases an open association in order
    CDICOMAssociation(const CDICOMAssociation&) = default;
    CDICOMAssociation& operator=(const CDICOMAssociation&) = default;

    // 4076 when one is open already; 4003 when the peer rejects it.
    DK_STATUS Open(const char* remoteTitle, const char* host, int port, const char* serviceList);
    void Close();
    void Abort();
    void SetApplicationID(int applicationID) { m_applicationID = applicationID; }
    int GetAssociationID() const { return m_associationID; }

    // Sends the file's own message as the request; 1 when the peer accepted it, 4081 for a time-out
    // (responseWait seconds, read in steps of 5), a stop request or a refused store.
    DK_STATUS CSTORE_ImageFile(CDICOMFile& file, long responseWait, bool stop);
    // Reads the file first (4011 when it cannot be read).
    DK_STATUS CSTORE_ImageFile(const char* path, long responseWait, bool stop);
    // root/first/second/third/image.dcm, or every *.dcm of root/first/second/third/ when image is empty.
    DK_STATUS CSTORE_ImageFiles(long responseWait, bool& stop, const char* first, const char* second,
                                const char* third, const char* image, const char* root);
    // A study-root C-MOVE of one series to `destination`; 1 once the move is complete.
    DK_STATUS CMOVE_Series(long responseWait, bool& stop, const char* destination, const char* studyUID,
                           const char* seriesUID);
    // 1 when the peer answered the echo with status success.
    DK_STATUS CECHO_Target();

    // Whether a C-STORE response's status counts as accepted.
    bool CheckResponseMessage(int responseID);
    // The syntax the peer accepted for a SOP class, or 0.
    TRANSFER_SYNTAX GetAcceptedSyntaxOfSOPClass(const char* sopClassUID);
    // Converts the file (and its JPEG 2000 side file) to the syntax negotiated for its service.
    bool SetFileTransferSyntax(CDICOMFile& file, const char* pixelPath);

    const std::vector<DK_Service_Info>& AcceptedServices() const { return m_acceptedServices; }
    const std::string& RemoteAETitle() const { return m_remoteTitle; }
    const std::string& RemoteHostName() const { return m_remoteHostName; }
    const std::string& RemoteIPAddress() const { return m_remoteIPAddress; }

protected:
    CDICOMLibrary* m_library = nullptr;
    int m_associationID = -1;
    int m_applicationID = -1;
    std::vector<DK_Service_Info> m_acceptedServices;
    std::string m_remoteTitle;
    std::string m_remoteHostName;
    std::string m_remoteIPAddress;

private:
    DK_STATUS ReadStoreResponse(long responseWait);
};

}  // namespace korvia::objects
