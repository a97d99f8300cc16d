// Basic de-identification of the images of an anonymous export (the DICOM basic application
// level confidentiality profile, PS3.15 E.1-1): identifying attributes removed or emptied, UIDs
// replaced consistently within the package, private attributes removed, and the removal noted in
// the file (Patient Identity Removed, De-identification Method).
#include <random>
#include <unordered_map>
#include <vector>

#include "Packager.h"
#include "dicora/dicora.h"

namespace korvia::disc {

namespace {

// Rewrites an image in place through its library handle, deciding attribute by attribute whether
// to delete it, empty it or replace its UIDs. Apply is the entry: it has ApplyTo walk the data set
// and its nested sequence items, then writes the anonymous name, dummy study date and time, and
// the note of the removal. ApplyTo looks tags up in Profile and takes new UIDs from MapUID. The
// map uids_ lives as long as the Deidentifier, so the images of a package must go through the same
// object for their references to keep matching.
enum Action { kRemove, kEmpty, kUID };

// PS3.15 Table E.1-1, the attributes of the basic profile. Dates and times the profile lets be
// emptied are emptied; the patient's name and ID get the export's anonymous name.
const std::unordered_map<uint32_t, Action>& Profile() {
    // Built on the first call and shared afterwards. The same table serves the top level and
    // nested items. A tag not listed is kept unless ApplyTo's group rules delete it, and an
    // unlisted sequence is kept but searched: (0008,1140) stays, while the (0008,1155) in its
    // items is mapped.
    static const std::unordered_map<uint32_t, Action> table = {
        {0x00080014, kUID},    {0x00080018, kUID},    {0x00080020, kEmpty},  {0x00080021, kRemove},
        {0x00080022, kRemove}, {0x00080023, kEmpty},  {0x0008002A, kRemove}, {0x00080030, kEmpty},
        {0x00080031, kRemove}, {0x00080032, kRemove}, {0x00080033, kEmpty},  {0x00080050, kEmpty},
        {0x00080058, kUID},    {0x00080080, kRemove}, {0x00080081, kRemove}, {0x00080082, kRemove},
        {0x00080090, kEmpty},  {0x00080092, kRemove}, {0x00080094, kRemove}, {0x00080096, kRemove},
        {0x00080201, kRemove}, {0x00081010, kRemove}, {0x00081030, kRemove}, {0x0008103E, kRemove},
        {0x00081040, kRemove}, {0x00081048, kRemove}, {0x00081049, kRemove}, {0x00081050, kRemove},
        {0x00081052, kRemove}, {0x00081060, kRemove}, {0x00081062, kRemove}, {0x00081070, kRemove},
        {0x00081072, kRemove}, {0x00081080, kRemove}, {0x00081084, kRemove}, {0x00081110, kRemove},
        {0x00081111, kRemove}, {0x00081120, kRemove}, {0x00081155, kUID},    {0x00081195, kUID},
        {0x00082111, kRemove}, {0x00083010, kUID},    {0x00084000, kRemove}, {0x00100010, kEmpty},
        {0x00100020, kEmpty},  {0x00100021, kRemove}, {0x00100030, kEmpty},  {0x00100032, kRemove},
        {0x00100040, kEmpty},  {0x00100050, kRemove}, {0x00100101, kRemove}, {0x00100102, kRemove},
        {0x00101000, kRemove}, {0x00101001, kRemove}, {0x00101002, kRemove}, {0x00101005, kRemove},
        {0x00101010, kRemove}, {0x00101020, kRemove}, {0x00101030, kRemove}, {0x00101040, kRemove},
        {0x00101050, kRemove}, {0x00101060, kRemove}, {0x00101080, kRemove}, {0x00101081, kRemove},
        {0x00101090, kRemove}, {0x00102000, kRemove}, {0x00102110, kRemove}, {0x00102150, kRemove},
        {0x00102152, kRemove}, {0x00102154, kRemove}, {0x00102160, kRemove}, {0x00102180, kRemove},
        {0x001021A0, kRemove}, {0x001021B0, kRemove}, {0x001021C0, kRemove}, {0x001021D0, kRemove},
        {0x001021F0, kRemove}, {0x00102203, kRemove}, {0x00104000, kRemove}, {0x00181000, kRemove},
        {0x00181002, kUID},    {0x00181004, kRemove}, {0x00181005, kRemove}, {0x00181007, kRemove},
        {0x00181008, kRemove}, {0x00181030, kRemove}, {0x00181400, kRemove}, {0x0018700A, kRemove},
        {0x00189424, kRemove}, {0x0020000D, kUID},    {0x0020000E, kUID},    {0x00200010, kEmpty},
        {0x00200052, kUID},    {0x00200200, kUID},    {0x00204000, kRemove}, {0x00209158, kRemove},
        {0x00209161, kUID},    {0x00209164, kUID},    {0x00281199, kUID},    {0x00281214, kUID},
        {0x00321032, kRemove}, {0x00321060, kRemove}, {0x00321070, kRemove}, {0x00324000, kRemove},
        {0x00380010, kRemove}, {0x00380300, kRemove}, {0x00380400, kRemove}, {0x00380500, kRemove},
        {0x00384000, kRemove}, {0x00400244, kRemove}, {0x00400245, kRemove}, {0x00400253, kRemove},
        {0x00400254, kRemove}, {0x00400275, kRemove}, {0x00400280, kRemove}, {0x00400555, kRemove},
        {0x00401001, kRemove}, {0x00401400, kRemove}, {0x00402016, kRemove}, {0x00402017, kRemove},
        {0x00402400, kRemove}, {0x00403001, kRemove}, {0x00404023, kUID},    {0x0040A123, kRemove},
        {0x0040A124, kUID},    {0x0040A730, kRemove}, {0x0040DB0C, kUID},    {0x0040DB0D, kUID},
        {0x0070031A, kUID},    {0x00880140, kUID},    {0x30060024, kUID},    {0x300600C2, kUID},
        {0x00020003, kUID},    {0x00041511, kUID},
    };
    return table;
}


}  // namespace

// Gives the same replacement for the same UID every time. If two images carry one study UID, the
// first call creates a new UID and the second finds it, so they still belong to one study. In the
// same way (0002,0003) and (0008,0018) stay equal within a file. An empty UID stays empty and gets
// no entry.
std::string Deidentifier::MapUID(const std::string& uid) {
    if (uid.empty()) return uid;
    // Inserts an empty text only where the UID is new, and added tells the two cases apart with a
    // single lookup.
    auto [it, added] = uids_.try_emplace(uid);
    if (added) it->second = UuidUID();
    return it->second;
}

// Handles one data set or sequence item and calls itself for the items of sequences it keeps;
// depth is 0 for the data set itself.
int Deidentifier::ApplyTo(int id, int depth) {
    if (depth > 16) return DK_NORMAL_COMPLETION;
    struct Entry {
        uint32_t tag;
        DK_VR_CODE vr;
        int count;
    };
    // The attributes are listed before any is changed, because deleting or setting them during the
    // first and next calls would alter the very set being walked.
    std::vector<Entry> entries;
    uint32_t tag = 0;
    DK_VR_CODE vr{};
    int count = 0;
    for (DK_STATUS s = DK_Get_First_Attribute(id, &tag, &vr, &count); s == DK_NORMAL_COMPLETION;
         s = DK_Get_Next_Attribute(id, &tag, &vr, &count))
        entries.push_back({tag, vr, count});
    for (const auto& e : entries) {
        uint16_t group = static_cast<uint16_t>(e.tag >> 16);
        // Private attributes, and overlay and curve comments and data, are not carried.
        if (group & 1) {
            DK_Delete_Attribute(id, e.tag);
            continue;
        }
        // The mask covers the repeating groups, such as 0x5002 or 0x6002. Groups 0x50xx go
        // entirely, while 0x60xx lose element 0x4000: 0x60024000 is deleted and 0x60023000 stays.
        if ((group & 0xFF00) == 0x5000 || ((group & 0xFF00) == 0x6000 && (e.tag & 0xFFFF) == 0x4000)) {
            DK_Delete_Attribute(id, e.tag);
            continue;
        }
        auto it = Profile().find(e.tag);
        // The table is asked before the sequence test below, so a listed sequence such as
        // (0008,1111) is deleted whole and never descended into.
        if (it != Profile().end()) {
            if (it->second == kRemove) {
                DK_Delete_Attribute(id, e.tag);
            } else if (it->second == kEmpty) {
                // The attribute stays present with no value, as suits those that DICOM requires to
                // be there but allows to be empty.
                DK_Set_Value_To_NULL(id, e.tag);
            } else {
                // An attribute may hold several UIDs. They are all read and mapped before the
                // first is written back, since setting a value would disturb those still to be
                // read.
                std::vector<std::string> values;
                // Leaves room for the 64 characters of a UID and the terminator.
                char buffer[80];
                for (int n = 0; n < e.count; ++n) {
                    DK_STATUS s = n == 0 ? DK_Get_Value_To_String(id, e.tag, sizeof buffer, buffer)
                                         : DK_Get_Next_Value_To_String(id, e.tag, sizeof buffer, buffer);
                    if (s != DK_NORMAL_COMPLETION) break;
                    values.push_back(MapUID(buffer));
                }
                // An attribute without values is left as it is; there is no UID to replace.
                if (values.empty()) continue;
                for (std::size_t n = 0; n < values.size(); ++n) {
                    // The first call sets the attribute anew and later ones append, so the values
                    // keep their order and number.
                    DK_STATUS s = n == 0 ? DK_Set_Value_From_String(id, e.tag, values[n].c_str())
                                         : DK_Set_Next_Value_From_String(id, e.tag, values[n].c_str());
                    // A replacement that cannot be stored ends the walk with the library's status,
                    // which Apply returns and the caller turns into a failed export of the image.
                    if (s != DK_NORMAL_COMPLETION) return s;
                }
            }
            continue;
        }
        if (e.vr == DK_VR_SQ) {
            for (int n = 0; n < e.count; ++n) {
                int item = -1;
                // The integer values of a sequence are the handles of its items, each walked like
                // a data set of its own.
                DK_STATUS s = n == 0 ? DK_Get_Value_To_Int(id, e.tag, &item) : DK_Get_Next_Value_To_Int(id, e.tag, &item);
                if (s != DK_NORMAL_COMPLETION) break;
                if (item > 0) ApplyTo(item, depth + 1);
            }
        }
    }
    return DK_NORMAL_COMPLETION;
}

// The walk has to come first: its table empties the patient's name and ID and the study date and
// time, so values written before it would be lost.
int Deidentifier::Apply(int id, const std::string& name) {
    DK_STATUS status = static_cast<DK_STATUS>(ApplyTo(id, 0));
    if (status != DK_NORMAL_COMPLETION) return status;
    status = DK_Set_Value_From_String(id, 0x00100010, name.c_str());
    if (status != DK_NORMAL_COMPLETION) return status;
    // The name also serves as the patient ID, so images given the same name share both. Just the
    // top level gets them; a name or ID inside a sequence item stays empty.
    status = DK_Set_Value_From_String(id, 0x00100020, name.c_str());
    if (status != DK_NORMAL_COMPLETION) return status;
    // The directory's type 1 study date and time get the same dummy values.
    DK_Set_Value_From_String(id, 0x00080020, "19000101");
    DK_Set_Value_From_String(id, 0x00080030, "000000");
    DK_Set_Value_From_String(id, 0x00120062, "YES");
    DK_Set_Value_From_String(id, 0x00120063, "Basic Application Confidentiality Profile");
    return DK_NORMAL_COMPLETION;
}

}  // namespace korvia::disc
