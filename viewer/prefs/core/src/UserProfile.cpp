/*
 * Stores user preferences in a map keyed by group and element and moves them between three forms:
 * typed objects, a USERPREFERENCE section in an XML document, and packed binary records. ToXML
 * builds the section from the map, and ReadUserPreferences rebuilds the map from it.
 * ImportLegacyProfile fills the map from records taken out of the registry. The map owns the
 * preference objects, so a pointer returned by a setter lasts until that key is set again or the
 * map is replaced.
 */
#include "korvia/viewer/prefs/UserProfile.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <libxml/tree.h>

#include "ParseXml.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/XmlEscape.h"

namespace korvia::viewer::prefs {

namespace {

// The position plus one is the group number used in preference keys, so "BI" is 1, "CT" is 4 and
// "RT" is 43. Inserting or moving a code would make saved preferences belong to another modality;
// new codes go at the end.
constexpr std::array<const char*, 43> kModalities = {
    "BI", "CD", "CR", "CT", "DD", "DG", "DX", "ES", "GM", "HC", "IO", "LS", "MA", "MS", "MG",
    "MR", "NM", "OT", "PT", "PX", "RF", "RG", "SM", "ST", "TG", "US", "XA", "XC", "SC", "DS",
    "DF", "AS", "EC", "FA", "DM", "CF", "VF", "CS", "LP", "CP", "FS", "DR", "RT"};

// Type, group and element take 2 bytes each, the value size 4 and the version 2.
constexpr std::size_t kHeaderSize = 12;

std::string Escape(std::string_view text) { return platform::XmlEscaped(text); }

void Element(std::string& out, const char* name, const char* type, long value) {
    out += std::string("<") + name + " dt:dt=\"" + type + "\">" + std::to_string(value) + "</" + name + ">\n";
}

// Writes the low byte first whatever the machine's own order: 0x1234 becomes 34 12. Get16 and
// Get32 read in the same order.
void Put16(std::string& b, std::uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
void Put32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t Get32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    // The unsigned cast keeps a byte such as 0xFF from being sign-extended over the others. The
    // caller has to make sure that four bytes are there.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t Get16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::string Trim(const std::string& text) {
    const char* space = " \t\r\n\f\v";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The value of a typed element: "ui2" 16-bit unsigned, "i4"/"int" 32-bit signed; a missing one is 0.
long TypedNumber(ui::XmlNode node) {
    if (!node) return 0;
    long value = std::strtol(ui::Text(node).c_str(), nullptr, 10);
    std::optional<std::string> type;
    for (xmlAttr* a = node->properties; a; a = a->next)
        if (a->name && std::strcmp(reinterpret_cast<const char*>(a->name), "dt") == 0 && a->children)
            type = reinterpret_cast<const char*>(a->children->content);
    // A ui2 wraps at 16 bits, so 65537 reads as 1. Text without a number gives 0.
    if (type && *type == "ui2") return static_cast<std::uint16_t>(value);
    return static_cast<std::int32_t>(value);
}

}  // namespace

int ModalityGroup(std::string_view code) {
    for (std::size_t i = 0; i < kModalities.size(); ++i)
        if (code == kModalities[i]) return static_cast<int>(i) + 1;
    return 0;
}

// ---- the preference kinds

void CPreference::AppendXML(std::string& out) {
    Element(out, "TAGTYPE", "ui2", type);
    Element(out, "TAGGROUP", "ui2", group);
    Element(out, "TAGELEMENT", "ui2", element);
    Element(out, "TAGVERSION", "ui2", version);
}

// Writes the common 12-byte header and leaves the cursor at its end for a derived Pack to append
// its value. The size must already hold the number of value bytes, since it is written before the
// value.
void CPreference::Pack() {
    buffer.clear();
    buffer.reserve(size + kHeaderSize);
    Put16(buffer, type);
    Put16(buffer, group);
    Put16(buffer, element);
    Put32(buffer, size);
    Put16(buffer, version);
    cursor = buffer.size();
}

bool CPreference::Unpack() {
    cursor = 0;
    return true;
}

void CIntPref::AppendXML(std::string& out) {
    CPreference::AppendXML(out);
    Element(out, "TAGVALUE", "int", value);
}

void CIntPref::Pack() {
    version = 0;
    CPreference::Pack();
    Put32(buffer, static_cast<std::uint32_t>(value));
    cursor = buffer.size();
}

bool CIntPref::Unpack() {
    CPreference::Unpack();
    bool whole = buffer.size() >= 4;
    // Only the four value bytes: a longer record must not spill past the value.
    if (whole) value = static_cast<std::int32_t>(Get32(buffer, 0));
    // For this element the value kept is the record's number less 24000: 24010 becomes 10.
    if (whole && element == 0x4006) value -= 24000;
    buffer.clear();
    cursor = 0;
    return whole;
}

void CStringPref::AppendXML(std::string& out) {
    CPreference::AppendXML(out);
    out += "<TAGVALUE dt:dt=\"string\">" + Escape(value) + "</TAGVALUE>\n";
}

void CStringPref::Pack() {
    version = 0;
    CPreference::Pack();
    buffer.append(value);
    // The terminator is part of the value and marks its end for Unpack; "abc" takes 4 bytes.
    buffer += '\0';
    cursor = buffer.size();
}

bool CStringPref::Unpack() {
    CPreference::Unpack();
    // Without a zero byte the record is refused and the old value stays. Bytes after the first
    // zero are ignored.
    std::size_t end = buffer.find('\0');
    bool whole = end != std::string::npos;
    if (whole) {
        value = buffer.substr(0, end);
        size = static_cast<std::uint32_t>(value.size() + 1);
    }
    buffer.clear();
    cursor = 0;
    return whole;
}

// Besides writing, this changes the stored show command itself, so later readers see the
// normalised one.
void CWindowPlacementPref::AppendXML(std::string& out) {
    // A minimised or hidden window comes back as a normal one.
    if (value.showCmd != kShowMaximized) value.showCmd = kShowNormal;
    CPreference::AppendXML(out);
    out += "<WINDOWPLACEMENT>\n";
    Element(out, "FLAGS", "ui2", static_cast<std::uint16_t>(value.flags));
    Element(out, "LENGTH", "ui2", static_cast<std::uint16_t>(value.length));
    Element(out, "SHOWCMD", "ui2", static_cast<std::uint16_t>(value.showCmd));
    Element(out, "MAXPOSITIONX", "i4", value.maxX);
    Element(out, "MAXPOSITIONY", "i4", value.maxY);
    Element(out, "MINPOSITIONX", "i4", value.minX);
    Element(out, "MINPOSITIONY", "i4", value.minY);
    Element(out, "NORMALPOSBOTTOM", "i4", value.bottom);
    Element(out, "NORMALPOSLEFT", "i4", value.left);
    Element(out, "NORMALPOSRIGHT", "i4", value.right);
    Element(out, "NORMALPOSTOP", "i4", value.top);
    out += "</WINDOWPLACEMENT>\n";
}

void CWindowPlacementPref::Pack() {
    version = 0;
    CPreference::Pack();
    // Walks the members as eleven consecutive 32-bit values starting at length, 44 bytes in all.
    // The record layout is the member order, so moving or inserting a member changes the format,
    // here and in Unpack.
    const std::int32_t* fields = &value.length;
    for (int i = 0; i < 11; ++i) Put32(buffer, static_cast<std::uint32_t>(fields[i]));
    cursor = buffer.size();
}

bool CWindowPlacementPref::Unpack() {
    CPreference::Unpack();
    bool whole = buffer.size() >= sizeof(WindowPlacement);
    if (whole) {
        std::int32_t* fields = &value.length;
        for (std::size_t i = 0; i < 11; ++i) fields[i] = static_cast<std::int32_t>(Get32(buffer, 4 * i));
        size = sizeof(WindowPlacement);
    }
    buffer.clear();
    cursor = 0;
    return whole;
}

// ---- the profile

CUserProfile::CUserProfile(std::string legacyKeyPath, Notice* notice)
    : prefs_(std::make_unique<PrefMap>()), legacyKeyPath_(std::move(legacyKeyPath)), notice_(notice) {}

// Recreates the map after RemoveAll has dropped it. Const getters use this too, since they store
// defaults.
CUserProfile::PrefMap& CUserProfile::Map() const {
    if (!prefs_) prefs_ = std::make_unique<PrefMap>();
    return *prefs_;
}

void CUserProfile::Message(const std::string& text, const std::string& caption) const {
    (notice_ ? *notice_ : DefaultNotice()).ShowMessage(text, caption, Icon::Warning);
}

CPreference* CUserProfile::SetPref(std::uint32_t key, std::unique_ptr<CPreference> pref) {
    CPreference* raw = pref.get();
    Map()[key] = std::move(pref);
    return raw;
}

CPreference* CUserProfile::FindPref(std::uint32_t key) const {
    if (!prefs_) return nullptr;
    auto it = prefs_->find(key);
    return it == prefs_->end() ? nullptr : it->second.get();
}

CIntPref* CUserProfile::SetIntPref(std::uint16_t group, std::uint16_t element, std::int32_t value) {
    return static_cast<CIntPref*>(SetPref(PrefKey(group, element), std::make_unique<CIntPref>(group, element, value)));
}

CStringPref* CUserProfile::SetStringPref(std::uint16_t group, std::uint16_t element, const std::string& value) {
    return static_cast<CStringPref*>(SetPref(PrefKey(group, element), std::make_unique<CStringPref>(group, element, value)));
}

CWindowPlacementPref* CUserProfile::SetWindowPlacementPref(std::uint16_t group, std::uint16_t element,
                                                           const WindowPlacement& value) {
    return static_cast<CWindowPlacementPref*>(
        SetPref(PrefKey(group, element), std::make_unique<CWindowPlacementPref>(group, element, value)));
}

// A missing preference is stored with the default, so a read can add an entry that ToXML later
// writes. If GetIntPref(4, 1, 7) finds nothing, a following call with default 9 still returns 7.
std::int32_t CUserProfile::GetIntPref(std::uint16_t group, std::uint16_t element, std::int32_t defaultValue) const {
    CPreference* found = FindPref(PrefKey(group, element));
    if (auto* pref = dynamic_cast<CIntPref*>(found)) return pref->value;
    if (found) return defaultValue;  // a key of another kind is left alone
    Map()[PrefKey(group, element)] = std::make_unique<CIntPref>(group, element, defaultValue);
    return defaultValue;
}

std::string CUserProfile::GetStringPref(std::uint16_t group, std::uint16_t element, const std::string& defaultValue) const {
    CPreference* found = FindPref(PrefKey(group, element));
    if (auto* pref = dynamic_cast<CStringPref*>(found)) return pref->value;
    if (found) return defaultValue;
    Map()[PrefKey(group, element)] = std::make_unique<CStringPref>(group, element, defaultValue);
    return defaultValue;
}

bool CUserProfile::GetWindowPlacementPref(std::uint16_t group, std::uint16_t element, WindowPlacement& out) const {
    auto* pref = dynamic_cast<CWindowPlacementPref*>(FindPref(PrefKey(group, element)));
    // Unlike the integer and string getters this stores no default; on false, out is unchanged.
    if (!pref) return false;
    out = pref->value;
    return true;
}

// "RTIMAGE" shares the group of "RT". An unknown code returns the default without storing it, as
// group 0 stands for no modality.
int CUserProfile::GetModalityIntPref(const std::string& modality, int element, int defaultValue) const {
    std::string code = Trim(modality);
    if (code == "RTIMAGE") code = "RT";
    int group = ModalityGroup(code);
    if (group == 0) return defaultValue;
    return GetIntPref(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(element), defaultValue);
}

CIntPref* CUserProfile::SetModalityIntPref(const std::string& modality, int element, int value) {
    int group = ModalityGroup(modality == "RTIMAGE" ? std::string("RT") : modality);
    if (group == 0) return nullptr;
    return SetIntPref(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(element), value);
}

// The dt prefix is declared on the outer element because the typed elements inside use it and the
// text must parse on its own.
std::string CUserProfile::SectionText() const {
    std::string text = std::string("<PREFERENCES xmlns:dt=\"") + ui::kDataTypesNamespace + "\">\n<USERPREFERENCE>\n";
    if (prefs_)
        for (auto& [key, pref] : *prefs_) {
            text += "<PREFTAG>\n";
            pref->AppendXML(text);
            text += "</PREFTAG>\n";
        }
    return text + "</USERPREFERENCE>\n</PREFERENCES>\n";
}

int CUserProfile::ToXML() {
    if (!prefs_ || prefs_->empty()) return 0;
    ui::XmlNode root = ui::Need(ui::Root(document_), "profile root");
    ui::XmlNode old = ui::FirstChild(root, "USERPREFERENCE");
    ParseError error;
    // The new section is built and parsed in full before the old one is touched, so a parse error
    // leaves the document as it was.
    ui::XmlDocument section = ParseText(SectionText(), &error);
    if (!section) {
        Message(ParserMessage("LoadXML", error), "Exception Occurred");
        return 0;
    }
    // The node belongs to the temporary document, so it is copied into this one before being
    // linked in.
    ui::XmlNode fresh = ui::CloneInto(ui::FirstChild(ui::Root(section), "USERPREFERENCE"), document_);
    if (old)
        ui::ReplaceNode(old, fresh);
    else
        ui::AppendChild(root, fresh);
    return 1;
}

int CUserProfile::ReadUserPreferences() {
    // Without a document the current preferences stay and the call counts as a success. With one,
    // the map is emptied before the section is looked for, so a missing section leaves no
    // preferences.
    if (!document_) return 1;
    prefs_ = std::make_unique<PrefMap>();
    ui::XmlNode section = ui::FirstChild(ui::Root(document_), "USERPREFERENCE");
    if (!section) {
        Message("The configuration XML file may be incorrect. Please correct it and try again.\n", "Error");
        return 0;
    }
    for (ui::XmlNode tag : ui::ChildElements(section)) {
        auto type = static_cast<std::uint16_t>(TypedNumber(ui::FirstChild(tag, "TAGTYPE")));
        auto group = static_cast<std::uint16_t>(TypedNumber(ui::FirstChild(tag, "TAGGROUP")));
        auto element = static_cast<std::uint16_t>(TypedNumber(ui::FirstChild(tag, "TAGELEMENT")));
        ui::XmlNode value = ui::FirstChild(tag, "TAGVALUE");
        // An integer without TAGVALUE becomes 0, while a string without one is skipped, as is an
        // unknown type. If a key occurs twice, the later tag wins.
        if (type == kPrefInt) {
            SetIntPref(group, element, static_cast<std::int32_t>(TypedNumber(value)));
        } else if (type == kPrefString && value) {
            SetStringPref(group, element, ui::Text(value));
        } else if (type == kPrefWindowPlacement) {
            ui::XmlNode wp = ui::FirstChild(tag, "WINDOWPLACEMENT");
            if (!wp) continue;
            auto field = [&](const char* name) { return static_cast<std::int32_t>(TypedNumber(ui::FirstChild(wp, name))); };
            WindowPlacement p;
            p.flags = field("FLAGS");
            p.length = field("LENGTH");
            p.showCmd = field("SHOWCMD");
            p.minX = field("MINPOSITIONX");
            p.minY = field("MINPOSITIONY");
            p.maxX = field("MAXPOSITIONX");
            p.maxY = field("MAXPOSITIONY");
            p.left = field("NORMALPOSLEFT");
            p.top = field("NORMALPOSTOP");
            p.right = field("NORMALPOSRIGHT");
            p.bottom = field("NORMALPOSBOTTOM");
            SetWindowPlacementPref(group, element, p);
        }
    }
    return 1;
}

void CUserProfile::CopyFrom(const CUserProfile& other) {
    if (&other == this) return;
    // Builds the whole copy first, so an exception while cloning leaves this profile unchanged.
    // Each profile owns its own clones, so replacing a preference in one leaves the other's in
    // place.
    auto copy = std::make_unique<PrefMap>();
    if (other.prefs_)
        for (auto& [key, pref] : *other.prefs_) (*copy)[key] = pref->Clone();
    prefs_ = std::move(copy);
    document_ = other.document_;
}

void CUserProfile::RemoveAll() { prefs_.reset(); }

bool CUserProfile::TakeRegistryProfile(std::string& data) {
    if (legacyKeyPath_.empty()) return false;
    std::optional<platform::RegistryKey> key =
        platform::RegistryKey::Open(platform::Hive::CurrentUser, legacyKeyPath_, platform::KeyAccess::ReadWrite);
    if (!key) return false;
    std::optional<platform::KeyValue> value = key->Get("User Profile");
    if (!value) return false;
    data = std::move(value->data);
    // Once the value is gone the next call finds nothing and returns false, so the same data isn't
    // imported twice.
    key->DeleteValue("User Profile");
    return true;
}

int CUserProfile::ImportLegacyProfile() {
    std::string bytes;
    // With a key path but nothing to take, the current preferences stay and the result is 0.
    // Without a path the map is just emptied and the result is 1.
    if (!legacyKeyPath_.empty() && !TakeRegistryProfile(bytes)) return 0;
    prefs_ = std::make_unique<PrefMap>();
    std::size_t at = 0;
    // A record whose header or value runs past the end ends the import; one that does not hold a
    // value of its kind is skipped. Neither is read beyond its own bytes.
    while (at + kHeaderSize <= bytes.size()) {
        std::uint16_t type = Get16(bytes, at), group = Get16(bytes, at + 2), element = Get16(bytes, at + 4);
        std::uint32_t size = Get32(bytes, at + 6);
        // A lone 16-byte integer record leaves 16 - 0 - 12 = 4 bytes, so a size of 4 passes and 5
        // ends the import. The loop condition keeps the subtraction from going below zero.
        if (size > bytes.size() - at - kHeaderSize) break;
        std::unique_ptr<CPreference> pref;
        if (type == kPrefInt)
            pref = std::make_unique<CIntPref>(group, element);
        else if (type == kPrefString)
            pref = std::make_unique<CStringPref>(group, element);
        else if (type == kPrefWindowPlacement)
            pref = std::make_unique<CWindowPlacementPref>(group, element);
        if (pref) {
            pref->buffer = bytes.substr(at + kHeaderSize, size);
            if (pref->Unpack()) SetPref(PrefKey(group, element), std::move(pref));
        }
        // Moves on by the stored size even for an unknown type or a refused value, so the next
        // header is found: 0 + 12 + 4 = 16.
        at += kHeaderSize + size;
    }
    return 1;
}

// Created at the first call and kept for the rest of the program, so callers share one object.
CUserProfile& TheUserProfile() {
    static CUserProfile profile("Software\\Korvia Medical\\Korvia\\Settings");
    return profile;
}

// A second shared object, separate from TheUserProfile; CopyFrom can carry preferences between the
// two.
CUserProfile& TheEditingProfile() {
    static CUserProfile profile;
    return profile;
}

}  // namespace korvia::viewer::prefs
