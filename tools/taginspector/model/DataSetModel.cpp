#include "DataSetModel.h"

#include <cctype>
#include <cerrno>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "CharsetText.h"
#include "EditParsing.h"

namespace korvia::taginspector {

namespace {

std::string TypeName(const kvdkt::CVR& vr) { return FormatType(vr); }

void SetText(Row& row, int column, const std::string& text) {
    row.text[column] = text;
    row.editText[column] = text;
}

// The value as the row shows it: text in the data set's character set converted for the screen.
std::string ShownValue(const kvdkt::CVR& vr, const std::string& characterSet) {
    std::string text = FormatValue(vr);
    if (text == "(empty)" || !FollowsCharacterSet(FormatType(vr))) return text;
    return CharacterSet(characterSet).Shown(text);
}

// (0008,0005) of one data set as stored, or `inherited` when the data set has none.
std::string CharacterSetOf(kvdkt::CDICOMObject& object, const std::string& inherited) {
    kvdkt::CVR vr = object.GetVR(std::uint32_t{0x00080005});
    if (!vr.IsValid()) return inherited;
    const unsigned char* buffer = vr.GetBuffer();
    if (!buffer || vr.GetLength() == 0) return {};
    return std::string(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), vr.GetLength()));
}

// The entry's texts as the data set's character set stores them; the first character it cannot
// hold fails the entry before anything is written.
void StoreInCharacterSet(ParsedEntry& entry, const std::string& characterSet) {
    CharacterSet set(characterSet);
    for (auto& value : entry.values) {
        auto* text = std::get_if<std::string>(&value);
        if (!text) continue;
        std::string bytes, refused;
        if (!set.Stored(*text, bytes, refused)) {
            std::string name = set.Name().empty() ? std::string("ISO_IR 6") : set.Name();
            if (name[0] == '\\') name.erase(0, 1);  // value 1 empty: the default set, then the extensions
            entry.ok = false;
            entry.message = "\"" + refused + "\" cannot be stored in the character set " + name + " of this data set.";
            return;
        }
        *text = bytes;
    }
}

bool RemoveFrom(std::vector<std::unique_ptr<Row>>& rows, const Row* row) {
    auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.get() == row; });
    if (found == rows.end()) return false;
    rows.erase(found);
    return true;
}

// Writes the values: the first replaces the element's, the rest are added.
void WriteValues(kvdkt::CVR& vr, const std::vector<EntryValue>& values) {
    bool next = false;
    for (const auto& value : values) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) vr.SetVM(v.c_str(), v.size() + 1, next);
                else vr.SetVM(&v, sizeof v, next);
            },
            value);
        next = true;
    }
}

// The index of the first text value the toolkit refuses for the element, tried on a scratch copy
// in the same character set; values.size() when it takes them all.
std::size_t RefusedValue(std::uint32_t group, std::uint32_t element, DK_VR_CODE code,
                         const std::vector<EntryValue>& values, const std::string& characterSet) {
    kvdkt::CDICOMMessage scratch;
    kvdkt::CVR copy;
    try {
        if (!characterSet.empty()) {
            // the toolkit reads the set from the text whatever it says of the value itself
            kvdkt::CVR set = scratch.AddVR(0x0008, 0x0005, DK_VR_CS);
            try {
                set.SetVM(characterSet.c_str(), characterSet.size() + 1, false);
            } catch (const kvdkt::CDICOMException&) {
            }
        }
        copy = scratch.AddVR(static_cast<int>(group), static_cast<int>(element), code);
    } catch (const kvdkt::CDICOMException&) {
        return values.size();  // no copy of such an element: written as it comes
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto* text = std::get_if<std::string>(&values[i]);
        if (!text) continue;
        try {
            copy.SetVM(text->c_str(), text->size() + 1, i > 0);
        } catch (const kvdkt::CDICOMException&) {
            return i;
        }
    }
    return values.size();
}

}  // namespace

DataSetModel::DataSetModel(int applicationID, MessageSink message)
    : applicationID_(applicationID), message_(std::move(message)) {}

void DataSetModel::Clear() {
    roots_.clear();
    rowCount_ = 0;
}

bool DataSetModel::LoadFile(const std::string& path) {
    // The rows go with the file they showed: none may outlive the object it names.
    Clear();
    loaded_ = false;
    file_ = std::make_unique<kvdkt::CDICOMFile>(applicationID_);
    try {
        if (progress_) progress_->Show("Reading file... please wait.", false);
        file_->Open(path, false);
    } catch (const kvdkt::CDICOMException& e) {
        if (progress_) progress_->Hide();
        file_.reset();
        Message("Unable to load file", "There was an error opening the file: " + e.GetMessageString());
        return false;
    }
    path_ = path;
    loaded_ = true;
    try {
        Populate();
        if (progress_) progress_->Hide();
    } catch (const kvdkt::CDICOMException& e) {
        if (progress_) progress_->Hide();
        Message("Unable to parse DICOM file", "There was an error parsing the file: " + e.GetMessageString());
        return false;
    }
    return true;
}

bool DataSetModel::Reload() {
    if (!HasFile()) return false;
    std::string path = path_;
    if (progress_) progress_->Show("Reloading file... please wait", false);
    return LoadFile(path);
}

bool DataSetModel::SaveAs(const std::string& path) {
    if (!HasFile()) return false;
    if (progress_) progress_->Show("Saving to file...\n", false);
    try {
        file_->Write(path);
    } catch (const kvdkt::CDICOMException& e) {
        if (progress_) progress_->Hide();
        Message("Unable to save file", e.GetMessageString());
        return false;
    }
    if (progress_) progress_->Hide();
    path_ = path;  // the file shown is the one saved, for a reload too
    return true;
}

std::uint32_t DataSetModel::Populate() {
    rowCount_ = 0;
    processedRows_ = 0;
    progressPercent_ = 0;
    totalAttributes_ = file_->GetNumberOfAttributes();
    if (progress_) progress_->Show("Processing.. ", true);
    // The toolkit gives every file the optional meta elements too, with no value yet; those the
    // file did not bring are not shown (an empty one read from the file is).
    auto shown = [](const kvdkt::CVR& vr) {
        const std::uint32_t tag = vr.GetTag();
        if (tag != 0x00020013 && tag != 0x00020016 && tag != 0x00020100 && tag != 0x00020102) return true;
        unsigned long length = 0;
        return DK_Get_Value_Length(vr.GetObjectID(), tag, 1, &length) != DK_EMPTY_VALUE;
    };
    characterSet_ = CharacterSetOf(*file_, {});
    for (std::uint32_t i = 1; i <= totalAttributes_; ++i) {
        kvdkt::CVR vr = i == 1 ? file_->GetFirstVR() : file_->GetNextVR();
        if (shown(vr)) AddAttributeTree(vr, nullptr, characterSet_);
    }
    return totalAttributes_;
}

void DataSetModel::Step() {
    ++processedRows_;
    ++rowCount_;
    if (totalAttributes_ > 0) {
        const int percent = processedRows_ * 100 / static_cast<int>(totalAttributes_);
        if (percent != progressPercent_ && progress_) progress_->SetPercent(percent);
        progressPercent_ = percent;
    }
}

Row* DataSetModel::Attach(std::unique_ptr<Row> row, Row* parent) {
    row->parent = parent;
    auto& list = parent ? parent->children : roots_;
    list.push_back(std::move(row));
    return list.back().get();
}

Row* DataSetModel::AddAttributeTree(kvdkt::CVR vr, Row* parent, const std::string& characterSet) {
    Row* node = InsertAttributeRow(vr, parent, characterSet);
    if (vr.GetVRCode() != DK_VR_SQ) return node;
    for (std::size_t i = 1; i <= vr.GetNumberOfSQItems(); ++i) {
        kvdkt::CDICOMObject item(vr.GetSQItemID(static_cast<int>(i)));
        Row* itemRow = InsertItemRow(node);
        SetText(*itemRow, kTagColumn, itemRow->text[kTagColumn] + " (#" + std::to_string(i) + ")");
        // counted and looked up before the listing: both walk the same cursor
        const std::uint32_t attributes = item.GetNumberOfAttributes();
        const std::string itemSet = CharacterSetOf(item, characterSet);
        kvdkt::CVR first;
        try {
            first = item.GetFirstVR();
        } catch (const kvdkt::CDICOMException& e) {
            if (e.GetMessageString().find("Sequence is empty") != std::string::npos) continue;
            throw;
        }
        AddAttributeTree(first, itemRow, itemSet);
        for (std::uint32_t a = 2; a <= attributes; ++a) AddAttributeTree(item.GetNextVR(), itemRow, itemSet);
    }
    return node;
}

Row* DataSetModel::InsertAttributeRow(const kvdkt::CVR& vr, Row* parent, const std::string& characterSet) {
    Step();
    auto row = std::make_unique<Row>();
    row->characterSet = characterSet;
    row->editor[kNotesColumn] = EditorKind::DropDownList;
    SetText(*row, kTagColumn, FormatGroupElement(vr));
    SetText(*row, kDescriptionColumn, FormatDescription(vr));
    SetText(*row, kTypeColumn, FormatType(vr));
    SetText(*row, kLengthColumn, FormatLength(vr));
    SetText(*row, kValueColumn, ShownValue(vr, characterSet));
    SetText(*row, kNotesColumn, FormatNotes(vr, row->text[kDescriptionColumn], row->text[kValueColumn]));
    std::string type = row->text[kTypeColumn];
    if (type == "UI" && (vr.GetTag() == 0x00020010 || vr.GetTag() == 0x00041512)) {
        row->editor[kValueColumn] = EditorKind::DropDownList;
        row->choices[kValueColumn] = TransferSyntaxList();
    }
    row->tipText[kTypeColumn] = GetVRDescription(type.c_str());
    row->tipText[kValueColumn] = ValueTip(vr);
    row->objectID = vr.GetObjectID();
    Row* node = Attach(std::move(row), parent);
    UpdateEditability(*node);
    if (type == "UN") {
        node->editor[kTypeColumn] = EditorKind::DropDownList;
        for (const char* name : {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO", "LT", "OB", "OW",
                                 "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US", "UT"}) {
            node->choices[kTypeColumn].insert(node->choices[kTypeColumn].begin(), name);
        }
        node->editable[kTypeColumn] = true;
    }
    CheckLength(*node);
    return node;
}

Row* DataSetModel::InsertItemRow(Row* parent) {
    Step();
    auto row = std::make_unique<Row>();
    row->editor[kNotesColumn] = EditorKind::DropDownList;
    const char* texts[] = {"FFFE E000", "Item", "(null)", "UNDEFINED", "(not loaded)", ""};
    for (int c = 0; c < kColumns; ++c) SetText(*row, c, texts[c]);
    Row* node = Attach(std::move(row), parent);
    CheckLength(*node);
    return node;
}

void DataSetModel::UpdateEditability(Row& row) {
    kvdkt::CVR vr = GetAttribute(row);
    if (!vr.IsValid()) return;
    row.editable.fill(false);
    static const std::set<std::string> text = {"AE", "AS", "CS", "DA", "DS", "DT", "IS",
                                               "LO", "LT", "PN", "SH", "ST", "TM", "UI"};
    std::string type = TypeName(vr);
    bool few = vr.GetNumberOfValues() <= 100;
    if (text.count(type)) row.editable[kValueColumn] = few && vr.GetLength() <= 500;
    else if (type == "SS" || type == "AT" || type == "SL" || type == "FL" || type == "FD") row.editable[kValueColumn] = few;
    else if (type == "US" || type == "UL") row.editable[kValueColumn] = vr.GetElement() != 0 && few;
}

bool DataSetModel::CanEdit(const Row& row, int column) const {
    return editMode_ && HasFile() && column >= 0 && column < kColumns && row.editable[column] && !row.deleted;
}

bool DataSetModel::ParseTag(Row& row, std::uint32_t& group, std::uint32_t& element) {
    row.color[kTagColumn] = kNoColor;
    row.tipText[kTagColumn].clear();
    ParsedTag tag = ParseTagText(row.text[kTagColumn]);
    if (!tag.isTag) return false;
    if (!tag.ok) {
        row.color[kTagColumn] = kErrorColor;
        row.tipText[kTagColumn] = tag.message;
        return false;
    }
    group = tag.group;
    element = tag.element;
    return true;
}

bool DataSetModel::CheckLength(Row& row) {
    row.color[kLengthColumn] = kNoColor;
    row.tipText[kLengthColumn].clear();
    unsigned long length = std::strtoul(row.text[kLengthColumn].c_str(), nullptr, 10);
    if (length != 0 && length % 2 == 1 && row.text[kTypeColumn] != "SQ") {
        row.color[kLengthColumn] = kErrorColor;
        row.tipText[kLengthColumn] = "Must be even";
        return false;
    }
    return true;
}

kvdkt::CVR DataSetModel::GetAttribute(Row& row) {
    std::uint32_t group = 0, element = 0;
    if (!HasFile() || !ParseTag(row, group, element)) return {};
    try {
        kvdkt::CDICOMObject object(row.objectID);
        return object.GetVR(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(element));
    } catch (const kvdkt::CDICOMException& e) {
        Message("Unable to get associated DICOM object", e.GetMessageString());
        return {};
    }
}

void DataSetModel::EndCellEdit(Row& row, int column, const std::string& text) {
    // A value closed as it was shown keeps its bytes: converting it back need not give them.
    const bool unchanged = column == kValueColumn && text == row.text[kValueColumn];
    SetText(row, column, text);
    std::uint32_t group = 0, element = 0;
    if (!ParseTag(row, group, element)) {
        row.color[kTagColumn] = kErrorColor;
        return;
    }
    if (column != kValueColumn) return;
    try {
        kvdkt::CDICOMObject object(row.objectID);
        kvdkt::CVR vr = object.GetVR(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(element));
        row.color[kValueColumn] = kNoColor;
        row.tipText[kValueColumn].clear();
        if (!vr.IsValid()) return;
        const std::string type = TypeName(vr);
        const bool converted = FollowsCharacterSet(type);
        if (converted && unchanged) return;
        ParsedEntry entry = ParseEntry(type, text);
        const std::vector<EntryValue> typed = entry.values;
        if (entry.ok && converted) StoreInCharacterSet(entry, row.characterSet);
        if (entry.ok && entry.writes) {
            // The toolkit keeps a value it then calls invalid: it is tried on a copy first, so a
            // refused one never reaches the data set.
            std::size_t refused = RefusedValue(group, element, vr.GetVRCode(), entry.values, row.characterSet);
            if (refused < typed.size()) {
                entry.ok = false;
                entry.message = RefusedValueText(type, std::get<std::string>(typed[refused]));
            }
        }
        if (!entry.ok) {
            row.color[kValueColumn] = kErrorColor;
            row.tipText[kValueColumn] = entry.message;
            Message("", entry.message);
            return;
        }
        if (!entry.writes) return;
        WriteValues(vr, entry.values);
        // the length, the value as stored, and those of the rows above it
        RefreshFromNode(row);
    } catch (const kvdkt::CDICOMException& e) {
        Message("Could not update appearance of item", e.GetMessageString());
    }
}

bool DataSetModel::DeleteRow(Row& row) {
    if (!editMode_) return false;
    kvdkt::CVR vr = GetAttribute(row);
    if (!vr.IsValid()) return false;
    try {
        vr.Delete();
    } catch (const kvdkt::CDICOMException& e) {
        Message("Unable to delete the tag", e.GetMessageString());
        return false;
    }
    row.deleted = true;
    RefreshFromNode(row);
    RemoveFrom(row.parent ? row.parent->children : roots_, &row);
    return true;
}

const std::vector<std::string>& DataSetModel::InsertTypeEntries() {
    static const std::vector<std::string> entries = {
        "AE - Application Entity", "AS - Age String", "AT - Attribute Tag", "CS - Code String", "DA - Date String",
        "DS - Decimal String", "DT - Data Time String", "FL  - 32-bit Floating point number",
        "FD - 64-bit Floating point number", "IS  - Integer String", "LO - Long String", "LT - Long Text",
        "OB - Other Byte String", "OW - Other Word String", "PN - Person Name", "SH - Short String",
        "SL - Signed Long number", "SQ - Sequence of Items", "SS - Signed Short number", "ST - Short Text",
        "TM - Time String", "UI - Unique ID", "UL - Unsigned Long number", "UN - Unknown",
        "US - Unsigned Short number", "UT - Unlimited Text", "-NONE-"};
    return entries;
}

DataSetModel::TagLookup DataSetModel::LookupTag(const std::string& groupRaw, const std::string& elementRaw) {
    TagLookup result;
    std::string group = Trim(groupRaw), element = Trim(elementRaw);
    result.typeEntry = "-NONE-";
    if (group.empty() && element.empty()) {
        result.description = "Please enter the group and element";
        return result;
    }
    if (group.size() < 4 || element.size() < 4 || group.size() > 4 || element.size() > 4) {
        result.description = "Please enter the group and element";
        result.okEnabled = false;
        return result;
    }
    if (!IsHexText(group) || !IsHexText(element)) {
        result.description = !IsHexText(group) ? "Invalid group value" : "Invalid element value";
        result.okEnabled = false;
        return result;
    }
    try {
        kvdkt::CDICOMMessage scratch;
        kvdkt::CVR vr = scratch.AddVR(static_cast<int>(std::strtoul(group.c_str(), nullptr, 16)),
                                      static_cast<int>(std::strtoul(element.c_str(), nullptr, 16)), 2);
        std::string name = vr.GetVRName();
        result.typeEntry = "UN - Unknown";
        for (const auto& entry : InsertTypeEntries()) {
            if (entry.compare(0, 2, name) == 0) {
                result.typeEntry = entry;
                break;
            }
        }
        char text[256] = {};
        vr.GetDescription(text, sizeof text);
        result.description = text;
    } catch (const kvdkt::CDICOMException& e) {
        result.description = e.GetMessageString();
        result.okEnabled = false;
    }
    return result;
}

Row* DataSetModel::InsertTag(Row* selected, const std::string& groupText, const std::string& elementText,
                             const std::string& typeText) {
    if (!selected || !HasFile()) return nullptr;
    auto group = static_cast<std::uint16_t>(std::strtoul(Trim(groupText).c_str(), nullptr, 16));
    auto element = static_cast<std::uint16_t>(std::strtoul(Trim(elementText).c_str(), nullptr, 16));
    if (group == 0xFFFE && element == 0xE000) {
        Message("", "ITEM tags can only be inserted within a Sequence (SQ) tag.");
        return nullptr;
    }
    if (group == 0xFFFE && (element == 0xE00D || element == 0xE0DD)) {
        Message("", "Sequence Delimiter and Item Delimiter tags are maintained automatically.");
        return nullptr;
    }
    std::string type = typeText.substr(0, 2);
    if (type == "OB" || type == "OW" || type == "UN") {
        Message("", "Current version does not support editing tags with typecode OB,OW or UN.");
        return nullptr;
    }
    if (selected->parent) return nullptr;
    try {
        if (file_->GetVR(group, element).IsValid()) {
            Message("", "This tag already exists.");
            return nullptr;
        }
        kvdkt::CVR added = file_->AddVR(group, element, 2);
        Row* node = InsertAttributeRow(file_->GetVR(group, element), nullptr, characterSet_);
        RefreshFromNode(*node);
        SortByColumn(kTagColumn, true);
        return node;
    } catch (const kvdkt::CDICOMException& e) {
        Message("Could not insert new tag", e.GetMessageString());
        return nullptr;
    }
}

void DataSetModel::RefreshNode(Row& row, bool recursive) {
    if (row.deleted || row.objectID == 0) return;
    if (recursive) {
        for (auto& child : row.children) RefreshNode(*child, true);
    }
    kvdkt::CVR vr = GetAttribute(row);
    if (!vr.IsValid()) return;
    std::string type = TypeName(vr);
    static const std::set<std::string> untouched = {"UT", "UN", "OB", "OW", "OL", "OF"};
    if (type == "SQ") {
        row.text[kLengthColumn] = std::to_string(vr.GetNumberOfSQItems());
    } else if (!untouched.count(type)) {
        row.text[kTypeColumn] = FormatType(vr);
        row.text[kLengthColumn] = FormatLength(vr);
        SetText(row, kValueColumn, ShownValue(vr, row.characterSet));
    }
}

void DataSetModel::RefreshFromNode(Row& row) {
    RefreshNode(row, false);
    for (Row* parent = row.parent; parent; parent = parent->parent) {
        RefreshNode(*parent, false);
        for (auto& child : parent->children) RefreshNode(*child, false);
    }
    for (auto& root : roots_) RefreshNode(*root, false);
}

void DataSetModel::SortByColumn(int column, bool ascending) {
    const CompareKind kind = column == kLengthColumn ? CompareKind::Decimal : CompareKind::Text;
    auto less = [column, ascending, kind](const std::unique_ptr<Row>& a, const std::unique_ptr<Row>& b) {
        const int order = CompareTexts(kind, a->text[column], b->text[column]);
        return ascending ? order < 0 : order > 0;
    };
    std::function<void(std::vector<std::unique_ptr<Row>>&)> sort = [&](std::vector<std::unique_ptr<Row>>& rows) {
        std::stable_sort(rows.begin(), rows.end(), less);
        for (auto& row : rows) sort(row->children);
    };
    sort(roots_);
}

namespace {

bool ParseUnsigned(const std::string& text, int base, unsigned long long& value) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text.c_str() + i, &end, base);
    return errno == 0 && end != text.c_str() + i && text[i] != '-';
}

// "2026-12-16 10:30:00", "20261216103000", "2026-12-16" or "20261216"; false otherwise.
bool ParseDateTime(const std::string& text, long long& value) {
    std::string digits;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
        else if (c != '-' && c != ':' && c != ' ' && c != '.' && c != 'T' && c != '/') return false;
    }
    if (digits.size() != 8 && digits.size() != 12 && digits.size() != 14) return false;
    digits.resize(14, '0');
    value = std::stoll(digits);
    return true;
}

}  // namespace

int CompareTexts(CompareKind kind, const std::string& a, const std::string& b) {
    auto numbers = [&](int base) {
        unsigned long long x = 0, y = 0;
        if (!ParseUnsigned(a, base, x) || !ParseUnsigned(b, base, y)) return 0;
        return x < y ? -1 : (x > y ? 1 : 0);
    };
    switch (kind) {
    case CompareKind::Text: {
        const int c = ::strcasecmp(a.c_str(), b.c_str());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case CompareKind::Binary: return numbers(2);
    case CompareKind::Hex: return numbers(16);
    case CompareKind::Decimal: return numbers(10);
    case CompareKind::DateTime: {
        long long x = 0, y = 0;
        if (!ParseDateTime(a, x) || !ParseDateTime(b, y)) return 0;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    }
    return 0;
}

RowIcon DataSetModel::IconOf(const Row& row) {
    ParsedTag tag = ParseTagText(row.text[kTagColumn]);
    if (tag.ok && tag.group == 0xFFFE && tag.element == 0xE000) return RowIcon::Item;
    const std::string& label = row.text[kTagColumn];
    if (label == "Frame") return RowIcon::Frame;
    if (label == "Image Fragment" || label == "Frame Fragment") return RowIcon::Fragment;
    if (row.text[kTypeColumn] == "SQ" || !row.children.empty()) return RowIcon::Sequence;
    return RowIcon::Attribute;
}

}  // namespace korvia::taginspector
