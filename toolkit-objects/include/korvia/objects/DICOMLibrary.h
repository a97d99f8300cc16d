// CDICOMLibrary: the one object through which a program starts and uses the DICOM toolkit. A
// program makes one at start-up, calls Initialize with its working folder and local AE title, and
// hands it to the file and association wrappers. The same class converts dates, times and names,
// makes UIDs, builds service lists for outgoing associations and looks up tag names.
//
// Threads: each public operation passes the object's lock as a brief barrier and then runs
// unguarded. The class-wide state (tag map, date formats, adapter digits, UID counter) is shared
// by all instances without further locking: fill it (constructor, Initialize) before threads use it.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dicora/dicora.h"

namespace korvia::objects {

// The result of recognising a date text.
enum DateFormatType {
    DATE_YYYY_DOT_MM_DOT_DD = 0,    // YYYY.MM.DD
    DATE_YYYY_SLASH_MM_SLASH_DD = 1,  // YYYY/MM/DD
    DATE_YYYY_DASH_MM_DASH_DD = 2,  // YYYY-MM-DD
    DATE_YYYYMMDD = 3,
    DATE_UNKNOWN = 4,
};

// One requested presentation of a service list.
struct ProposedService {
    std::string sopClassUID;
    std::string transferSyntaxUID;  // the syntax the file is stored in; may be empty
    std::string photometric;        // may be empty
    bool lossyAllowed = false;
    bool losslessAllowed = false;
    int syntaxListCount = 0;
    std::vector<std::string> syntaxLists;  // toolkit syntax lists to propose, 1 to 3
};

// A service list registered with the toolkit: "SERVICELIST_<n>" and its entries in request order.
struct ProposedServiceList {
    std::string name;
    std::vector<ProposedService> services;
    bool registered = false;  // the toolkit accepted its services and the list
};

class CDICOMLibrary {
public:
    // Loads the tag-name file (whitespace-separated pairs of an upper-case name and a number); a
    // missing file only costs the look-ups by name.
    explicit CDICOMLibrary(const char* tagFile = nullptr);
    virtual ~CDICOMLibrary();
    CDICOMLibrary(const CDICOMLibrary&) = delete;
    CDICOMLibrary& operator=(const CDICOMLibrary&) = delete;

    // Starts the toolkit from the compiled-in configuration and dictionary (a toolkit already
    // started counts as success), registers `aeTitle`, routes the toolkit's log into the DICOM
    // log, sets its log levels from "DICOM Logging Level", loads "dateformats.txt" and creates the
    // syntax lists of <folder>/SyntaxLists.ini. The folder becomes the current directory first.
    // False with an error line on the first failing step; steps done stay done.
    bool Initialize(const char* folder, const char* aeTitle);
    void SetAETitle(const char* title);
    const char* GetAETitle();  // null before the first SetAETitle
    int GetApplicationID();

    // ---- UIDs ----
    // True when the first network adapter's address is known (found now or earlier).
    bool GetMachineSerialNumber();
    // root (or the "UID Root" setting), part2, part3 or ".1", n, the process's UID time and counter
    // followed by "00". The text stays valid until the next UID of the process. Never longer than
    // 64 characters: a UID that would be gets a UUID-derived UID (2.25.<uuid>, PS3.5 B.2) instead.
    char* QuenwickUID(const char* root, const char* part2, const char* part3, int n);
    // A new SOP instance UID under the UID root, the adapter digits and the calling thread; null
    // when no adapter address can be found.
    char* GenSOPUID();

    // ---- dates, times and names (in place) ----
    static bool DICOMDate(std::string& date);
    static bool ANSIDate(std::string& date);
    static bool DICOMTime(std::string& time);
    static bool ANSITime(std::string& time);
    static void DICOMName(std::string& name);
    static void ANSIName(std::string& name);
    static DateFormatType FindDateFormatAndExtract(std::string date, int& year, int& month, int& day);
    static int FindUserDefinedDateFormatAndExtract(std::string date, int& year, int& month, int& day);
    static bool IsValidDate(int year, int month, int day);
    bool IsValidDate(const char* date);

    // ---- service lists, syntaxes and tags ----
    // Name of a toolkit service list proposing every SOP class with suitable syntaxes (an earlier
    // matching list is reused); empty on failure. Entry i of the text lists belongs to class i.
    std::string GetServiceList(std::vector<std::string>& sopClasses, std::vector<std::string>& syntaxes,
                               std::vector<std::string>& photometrics, std::vector<bool>& flags, bool allowLossy,
                               bool allowLossless);
    std::string GetServiceList(std::vector<std::string>& sopClasses, std::vector<std::string>& syntaxes);
    std::string GetServiceList(std::string& sopClass, std::string& syntax, std::string& photometric);
    std::string GetServiceList(std::string& sopClass);
    std::string SearchServiceLists(std::vector<std::string>& sopClasses, std::vector<std::string>& syntaxes,
                                   std::vector<std::string>& photometrics, bool allowLossy, bool allowLossless);
    static bool SyntaxIsLossy(TRANSFER_SYNTAX ts);
    static bool SyntaxIsLossy(const std::string& uid);
    static bool SyntaxIsCompressed(TRANSFER_SYNTAX ts);
    static bool SyntaxIsCompressed(const std::string& uid);

    bool LoadTags(const char* path);
    static bool LookupTag(const char* name, int* tag);
    // The first value of an attribute of a toolkit message or file object as text.
    bool GetTag(int messageID, int tag, char* buffer, int size);
    bool GetTag(int messageID, const char* name, char* buffer, int size);

    // The records of the service lists made so far, in creation order.
    const std::vector<ProposedServiceList>& GeneratedServiceLists() const { return m_serviceLists; }

    static std::string m_strMachineSerialNumber;
    static std::map<std::string, int> m_mapTag;

private:
    struct DateFormat {
        std::string scanFormat;
        int positions[3];
    };

    void Barrier() { std::lock_guard<std::mutex> hold(m_lock); }
    bool ReadDateFormatFile(const char* path);
    bool ReadSyntaxListFile(const char* folder);
    int Get_Next_Entry(FILE* file, std::string& key, std::string& value);
    ProposedService MakeProposedService(const std::string& sopClass, const std::string& syntax,
                                        const std::string& photometric, bool lossy, bool lossless);
    bool RegisterServiceList(const ProposedServiceList& list);

    std::mutex m_lock;
    int m_applicationID = -1;
    char* m_aeTitle = nullptr;
    std::vector<ProposedServiceList> m_serviceLists;
    std::vector<int> m_unused;

    static std::map<std::string, DateFormat> s_dateFormats;
    static bool s_dateFormatsLoaded;
};

// Reads the hardware addresses of the network interfaces under `sysClassNet` (normally
// /sys/class/net), loopback and all-zero addresses left out, in interface-index order.
std::vector<std::vector<unsigned char>> ReadAdapterAddresses(const std::string& sysClassNet);
// A 6-byte address as 18 decimal digits, three per byte.
std::string FormatAdapterDigits(const std::vector<unsigned char>& address);

}  // namespace korvia::objects
