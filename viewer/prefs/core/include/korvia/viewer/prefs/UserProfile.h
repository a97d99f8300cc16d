// Preference values of a user: whole numbers, texts and window placements keyed by
// group × 65536 + element, with one group per modality. They live in the USERPREFERENCE section of
// the profile document; an older binary form in the key store is imported once.
// Not thread-safe: the viewer uses a profile on its user-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvia/viewer/contracts/Neighbours.h"
#include "korvia/viewer/prefs/Notice.h"
#include "korvia/viewer/ui/Xml.h"

namespace korvia::viewer::prefs {

inline constexpr std::uint32_t PrefKey(std::uint16_t group, std::uint16_t element) {
    return (static_cast<std::uint32_t>(group) << 16) | element;
}

enum PrefType : std::uint16_t { kPrefInt = 1, kPrefString = 2, kPrefWindowPlacement = 3 };

// The eleven fields of a window placement, in their stored order.
struct WindowPlacement {
    std::int32_t length = 44, flags = 0, showCmd = 1;
    std::int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const WindowPlacement&) const = default;
};
static_assert(sizeof(WindowPlacement) == 44);
inline constexpr std::int32_t kShowNormal = 1, kShowMaximized = 3;

class CPreference {
public:
    CPreference(std::uint16_t group, std::uint16_t element, std::uint16_t type, std::uint32_t size)
        : group(group), element(element), type(type), size(size) {}
    virtual ~CPreference() = default;
    virtual void AppendXML(std::string& out);
    // The legacy record (12-byte header, then the value) in `buffer`.
    virtual void Pack();
    // Takes the value from `buffer` and frees it; false when the bytes do not hold a value of the kind.
    virtual bool Unpack();
    virtual std::unique_ptr<CPreference> Clone() const = 0;

    std::uint16_t group, element, type;
    std::uint32_t size;
    std::uint16_t version = 0;
    std::string buffer;
    std::size_t cursor = 0;
};

class CIntPref final : public CPreference {
public:
    CIntPref(std::uint16_t group, std::uint16_t element, std::int32_t value = 0)
        : CPreference(group, element, kPrefInt, 4), value(value) {}
    void AppendXML(std::string& out) override;
    void Pack() override;
    bool Unpack() override;
    std::unique_ptr<CPreference> Clone() const override { return std::make_unique<CIntPref>(*this); }
    std::int32_t value;
};

class CStringPref final : public CPreference {
public:
    CStringPref(std::uint16_t group, std::uint16_t element, std::string value = {})
        : CPreference(group, element, kPrefString, static_cast<std::uint32_t>(value.size() + 1)), value(std::move(value)) {}
    void AppendXML(std::string& out) override;
    void Pack() override;
    bool Unpack() override;
    std::unique_ptr<CPreference> Clone() const override { return std::make_unique<CStringPref>(*this); }
    std::string value;
};

class CWindowPlacementPref final : public CPreference {
public:
    CWindowPlacementPref(std::uint16_t group, std::uint16_t element, WindowPlacement value = {})
        : CPreference(group, element, kPrefWindowPlacement, 44), value(value) {}
    void AppendXML(std::string& out) override;
    void Pack() override;
    bool Unpack() override;
    std::unique_ptr<CPreference> Clone() const override { return std::make_unique<CWindowPlacementPref>(*this); }
    WindowPlacement value;
};

// The modality group of a code as listed (exact case); 0 for an unknown code.
int ModalityGroup(std::string_view code);

class CUserProfile : public contracts::UserProfile {
public:
    // `legacyKeyPath`: the HKCU key that may hold a legacy "User Profile" value; empty for none.
    explicit CUserProfile(std::string legacyKeyPath = {}, Notice* notice = nullptr);
    CUserProfile(const CUserProfile&) = delete;
    CUserProfile& operator=(const CUserProfile&) = delete;

    void SetDocument(ui::XmlDocument document) { document_ = std::move(document); }
    const ui::XmlDocument& Document() const { return document_; }
    void SetNotice(Notice* notice) { notice_ = notice; }

    CIntPref* SetIntPref(std::uint16_t group, std::uint16_t element, std::int32_t value);
    CStringPref* SetStringPref(std::uint16_t group, std::uint16_t element, const std::string& value);
    CWindowPlacementPref* SetWindowPlacementPref(std::uint16_t group, std::uint16_t element, const WindowPlacement& value);
    CPreference* SetPref(std::uint32_t key, std::unique_ptr<CPreference> pref);
    CPreference* FindPref(std::uint32_t key) const;

    // A missing key is stored with the default first, so the first reader fixes the value.
    std::int32_t GetIntPref(std::uint16_t group, std::uint16_t element, std::int32_t defaultValue) const;
    std::string GetStringPref(std::uint16_t group, std::uint16_t element, const std::string& defaultValue) const;
    bool GetWindowPlacementPref(std::uint16_t group, std::uint16_t element, WindowPlacement& out) const;

    // Trimmed code, "RTIMAGE" read as "RT"; an unknown code gives the default and stores nothing.
    int GetModalityIntPref(const std::string& modality, int element, int defaultValue) const override;
    // The code as given (not trimmed); an unknown code stores nothing and gives null.
    CIntPref* SetModalityIntPref(const std::string& modality, int element, int value);

    int ToXML();
    int ReadUserPreferences();
    void CopyFrom(const CUserProfile& other);
    void RemoveAll();
    int ImportLegacyProfile();
    // The stored profile bytes of the legacy key, handed over once: the value goes with the
    // hand-over. False (and the key untouched) when the key or the value is missing.
    bool TakeRegistryProfile(std::string& data);

    std::size_t Count() const { return prefs_ ? prefs_->size() : 0; }
    // The section text that ToXML puts into the document.
    std::string SectionText() const;

private:
    using PrefMap = std::map<std::uint32_t, std::unique_ptr<CPreference>>;
    PrefMap& Map() const;
    void Message(const std::string& text, const std::string& caption) const;

    ui::XmlDocument document_;
    // A read of a missing key stores its default, also through the const reader of the contract.
    mutable std::unique_ptr<PrefMap> prefs_;
    std::string legacyKeyPath_;
    Notice* notice_;
};

// The two process-wide profiles: the user's, which every part of the viewer reads and writes and
// the profile document keeps, and the copy the options dialog edits.
CUserProfile& TheUserProfile();
CUserProfile& TheEditingProfile();

}  // namespace korvia::viewer::prefs
