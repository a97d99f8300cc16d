#include "korvia/viewer/studies/StudyList.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <charconv>
#include <cstdio>
#include <numeric>
#include <stdexcept>
#include <string_view>

#include "korvia/dsx/DSXRecords.h"

namespace korvia::viewer::studies {

namespace {

constexpr int kJapanese = 1041;

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole number the `length` characters at `at` begin with (0 for none), as from_chars reads
// it: a short field read for each row of a long list, without the general reader's call.
int Number(const std::string& text, std::size_t at, std::size_t length) {
    const char* c = text.data() + at;
    const char* end = c + length;
    const bool negative = c < end && *c == '-';
    if (negative) ++c;
    int value = 0;
    for (; c < end && *c >= '0' && *c <= '9'; ++c) value = value * 10 + (*c - '0');
    return negative ? -value : value;
}

std::string Two(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}

// Replaces the picture's tokens, longest first.
std::string Picture(const std::string& picture, const std::vector<std::pair<std::string, std::string>>& tokens) {
    std::string out;
    for (std::size_t i = 0; i < picture.size();) {
        bool replaced = false;
        for (const auto& [token, value] : tokens) {
            if (picture.compare(i, token.size(), token) == 0) {
                out += value;
                i += token.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += picture[i++];
    }
    return out;
}

// The name with its carets as blanks and no blanks around it, into `out`, which keeps its room.
void SetWithoutCarets(std::string& out, const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '^'; };
    auto first = std::find_if_not(text.begin(), text.end(), blank);
    auto last = std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), blank).base();
    out.assign(first, last);
    std::replace(out.begin(), out.end(), '^', ' ');
}

// The component groups of a person name (alphabetic, ideographic, phonetic).
std::array<std::string, 3> NameGroups(const std::string& name) {
    std::array<std::string, 3> groups;
    std::size_t start = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::size_t end = name.find('=', start);
        groups[g] = WithoutCarets(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return groups;
}

std::optional<long long> WholeNumber(std::string_view text) {
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string WithoutCarets(const std::string& text) {
    std::string out;
    SetWithoutCarets(out, text);
    return out;
}

NameLayout LayoutForLanguage(int languageId) {
    return languageId == kJapanese ? NameLayout::Japanese : NameLayout::Single;
}

std::vector<ColumnSpec> StudyColumns(NameLayout layout, bool localSource) {
    std::vector<ColumnSpec> c = {{kColPatientID, 5128, "", 20}, {kColName, 5129, "", 60}};
    if (layout == NameLayout::Japanese) {
        c.push_back({kColName2, 5129, "2", 60});
        c.push_back({kColName3, 5129, "3", 60});
    }
    const ColumnSpec rest[] = {
        {kColAccession, 5130, "", 0},     {kColModality, 5131, "", 0},     {kColDescription, 5065, "", 40},
        {kColDate, 5132, "", 40},         {kColTime, 5133, "", 40},        {kColStudyID, 5134, "", 0},
        {kColSex, 5135, "", 10},          {kColBirthDate, 5136, "", 30},   {kColReferring, 5137, "", 40},
        {kColInstitution, 5138, "", 20},  {kColLocation, 5139, "", 20},    {kColServer, 5140, "", 20},
        {kColAvailability, 228, "", 20},  {kColStatus, 5141, "", 20},      {kColUser, 5142, "", 40},
    };
    c.insert(c.end(), std::begin(rest), std::end(rest));
    if (localSource) c.push_back({kColReadStatus, 5182, "", 40});
    return c;
}

namespace {

// The date in the locale's picture into `out`, which keeps its room; a text that is no date
// stays as it is.
void SetDate(std::string& out, const std::string& text, const LocaleFormats& formats) {
    if (text.size() != 8 || !AllDigits(text)) {
        out = text;
        return;
    }
    int year = Number(text, 0, 4), month = Number(text, 4, 2), day = Number(text, 6, 2);
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) {
        out = text;
        return;
    }
    if (formats.datePicture == "yyyy-MM-dd") {  // the shipped picture, the common case
        out.assign(text, 0, 4);
        out.append(1, '-').append(text, 4, 2).append(1, '-').append(text, 6, 2);
        return;
    }
    char four[8];
    std::snprintf(four, sizeof four, "%04d", year);
    out = Picture(formats.datePicture, {{"yyyy", four}, {"yy", text.substr(2, 2)}, {"MM", Two(month)},
                                        {"dd", Two(day)}, {"M", std::to_string(month)}, {"d", std::to_string(day)}});
}

// The time in the locale's picture into `out`, which keeps its room; a text that is no time
// stays as it is, without the blanks around it.
void SetTime(std::string& out, const std::string& text, const LocaleFormats& formats) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        out.clear();
        return;
    }
    const std::size_t length = text.find_last_not_of(' ') - first + 1;
    if (length < 6 || (length >= 7 && text[first + 6] != '.')) {
        out.assign(text, first, length);
        return;
    }
    int hours = Number(text, first, 2), minutes = Number(text, first + 2, 2), seconds = Number(text, first + 4, 2);
    if (hours > 23 || minutes > 59 || seconds > 59) {
        out.assign(text, first, length);
        return;
    }
    if (formats.timePicture == "HH:mm:ss") {
        out.assign(text, first, 2);
        out.append(1, ':').append(text, first + 2, 2).append(1, ':').append(text, first + 4, 2);
        return;
    }
    out = Picture(formats.timePicture,
                  {{"HH", Two(hours)}, {"mm", Two(minutes)}, {"ss", Two(seconds)}, {"H", std::to_string(hours)}});
}

}  // namespace

std::string FormatLocaleDate(const std::string& text, const LocaleFormats& formats) {
    std::string out;
    SetDate(out, text, formats);
    return out;
}

std::string FormatLocaleTime(const std::string& text, const LocaleFormats& formats) {
    std::string out;
    SetTime(out, text, formats);
    return out;
}

const LocaleFormats& ShippedFormats() {
    static const LocaleFormats shipped;
    return shipped;
}

void CStudyData::SetStudy(const DSXStudyRecord& r, NameLayout layout, const LocaleFormats& formats) {
    record_ = r;
    Reset(layout, formats);
}

void CStudyData::SetStudy(DSXStudyRecord&& r, NameLayout layout, const LocaleFormats& formats) {
    record_ = std::move(r);
    Reset(layout, formats);
}

void CStudyData::Reset(NameLayout layout, const LocaleFormats& formats) {
    layout_ = layout;
    madeNow_ = 0;
    const LocaleFormats& shipped = ShippedFormats();
    if (&formats == &shipped || (formats.datePicture == shipped.datePicture && formats.timePicture == shipped.timePicture))
        return;
    // other pictures are not kept with the row: their texts are made now
    SetDate(made_[kMadeDate], record_.StudyDate, formats);
    SetTime(made_[kMadeTime], record_.StudyTime, formats);
    SetDate(made_[kMadeBirth], record_.PatientsBirthDate, formats);
    madeNow_ = 1u << kMadeDate | 1u << kMadeTime | 1u << kMadeBirth;
}

const std::string& CStudyData::MadeText(Made which) const {
    std::string& out = made_[which];
    if (madeNow_ & 1u << which) return out;
    // each text set in place: a row used again keeps the room its texts had
    const DSXStudyRecord& r = record_;
    const LocaleFormats& shipped = ShippedFormats();
    switch (which) {
        case kMadeID: {
            // the substitute is the UID with a "U" for its first character
            const std::string& id = r.PatientID;
            const std::string& uid = r.StudyInstanceUID;
            const bool substitute = id.empty() || (!uid.empty() && id.size() == uid.size() && id[0] == 'U' &&
                                                   id.compare(1, std::string::npos, uid, 1, std::string::npos) == 0);
            if (substitute) out.clear();
            else out = id;
            break;
        }
        case kMadeName: case kMadeName2: case kMadeName3:
            if (layout_ == NameLayout::Japanese) {
                auto groups = NameGroups(r.PatientsName);
                made_[kMadeName] = std::move(groups[0]);
                made_[kMadeName2] = std::move(groups[1]);
                made_[kMadeName3] = std::move(groups[2]);
            } else {
                SetWithoutCarets(made_[kMadeName], r.PatientsName);
                made_[kMadeName2].clear();
                made_[kMadeName3].clear();
            }
            madeNow_ = static_cast<std::uint16_t>(madeNow_ | 1u << kMadeName | 1u << kMadeName2 | 1u << kMadeName3);
            break;
        case kMadeDate: SetDate(out, r.StudyDate, shipped); break;
        case kMadeTime: SetTime(out, r.StudyTime, shipped); break;
        case kMadeBirth: SetDate(out, r.PatientsBirthDate, shipped); break;
        case kMadeReferring: SetWithoutCarets(out, r.ReferringPhysiciansName); break;
        case kMade: break;
    }
    madeNow_ = static_cast<std::uint16_t>(madeNow_ | 1u << which);
    return out;
}

const std::string& CStudyData::Text(StudyColumn column) const {
    const DSXStudyRecord& r = record_;
    switch (column) {
        case kColPatientID: return MadeText(kMadeID);
        case kColName: return MadeText(kMadeName);
        case kColName2: return MadeText(kMadeName2);
        case kColName3: return MadeText(kMadeName3);
        case kColAccession: return r.AccessionNumber;
        case kColModality: return r.Modality;
        case kColDescription: return r.StudyDescription;
        case kColDate: return MadeText(kMadeDate);
        case kColTime: return MadeText(kMadeTime);
        case kColStudyID: return r.StudyID;
        case kColSex: return r.PatientsSex;
        case kColBirthDate: return MadeText(kMadeBirth);
        case kColReferring: return MadeText(kMadeReferring);
        case kColInstitution: return InstitutionName(r);
        case kColLocation: return InstitutionalDepartmentName(r);
        case kColServer: return r.SourceText;
        // a study of the index that a retrieve left partly here says how far it got
        case kColAvailability: return ReservedText(r).empty() ? r.InstanceAvailability : ReservedText(r);
        case kColStatus: return Status(r);
        case kColUser: return User(r);
        case kColReadStatus: return ReadStatus(r);
        case kStudyColumns: break;
    }
    static const std::string none;
    return none;
}

void CSeriesData::SetSeries(const DSXSeriesRecord& r, const LocaleFormats& formats) {
    record_ = r;
    texts_ = {r.Tags[DSX_SERIES_NUMBER],
              r.Tags[DSX_SERIES_DESCRIPTION],
              FormatLocaleDate(r.Tags[DSX_SERIES_DATE], formats),
              FormatLocaleTime(r.Tags[DSX_SERIES_TIME], formats),
              r.Tags[DSX_SERIES_MODALITY],
              r.Tags[DSX_SERIES_IMAGE_COUNT]};
}

std::string FormatLayout(const ColumnLayout& pairs) {
    if (pairs.empty()) return {};
    std::string text = std::to_string(pairs.size()) + ",";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        text += std::to_string(pairs[i].first) + "," + std::to_string(pairs[i].second);
        if (i + 1 < pairs.size()) text += ",";
    }
    return text;
}

ColumnLayout ParseLayout(const std::string& text) {
    auto comma = text.find(',');
    if (text.empty() || comma == std::string::npos) return {};
    long long count = 0;
    std::from_chars(text.data(), text.data() + comma, count);
    if (count <= 0 || count > kMaxLayoutColumns) return {};
    ColumnLayout pairs(static_cast<std::size_t>(count), {0, 0});
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::size_t member = 0;
    for (std::size_t f = 1; f < fields.size() && member < pairs.size() * 2; ++f, ++member) {
        int value = 0;
        std::from_chars(fields[f].data(), fields[f].data() + fields[f].size(), value);
        (member % 2 == 0 ? pairs[member / 2].first : pairs[member / 2].second) = value;
    }
    return pairs;
}

void ApplyLayout(const ColumnLayout& pairs, int columns, std::vector<int>& order, std::vector<int>& widths) {
    if (pairs.empty()) return;
    order.resize(static_cast<std::size_t>(columns));
    widths.resize(static_cast<std::size_t>(columns));
    if (static_cast<int>(pairs.size()) == columns) {
        std::vector<int> wanted;
        for (const auto& p : pairs) wanted.push_back(p.first);
        std::vector<int> sorted = wanted;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> identity(static_cast<std::size_t>(columns));
        std::iota(identity.begin(), identity.end(), 0);
        if (sorted == identity) order = wanted;  // a damaged order is no order
    }
    for (std::size_t i = 0; i < pairs.size() && static_cast<int>(i) < columns; ++i) widths[i] = pairs[i].second;
}

CStudyData& StudyRowStore::at(std::size_t i) {
    if (i >= size_) throw std::out_of_range("study row");
    return (*this)[i];
}

const CStudyData& StudyRowStore::at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("study row");
    return (*this)[i];
}

CStudyData& StudyRowStore::spare() {
    const std::size_t block = size_ / kBlock;
    if (block == blocks_.size()) blocks_.emplace_back().reserve(kBlock);
    std::vector<CStudyData>& rows = blocks_[block];
    const std::size_t at = size_ % kBlock;
    return at < rows.size() ? rows[at] : rows.emplace_back();  // a row of an earlier fill, or a new one
}

CStudyData& StudyRowStore::emplace_back() {
    CStudyData& row = spare();
    ++size_;
    return row;
}

void StudyRowStore::resize(std::size_t n) {
    while (size_ < n) emplace_back();
    size_ = n;
}

void StudyRowStore::clear() { size_ = 0; }

void StudyListModel::Clear() {
    heads_.clear();
    headsColumn_ = sortColumn_;
    rows_.clear();
    order_.clear();
    position_.clear();
    selection_.clear();
    uidRows_.clear();
    indexedRows_ = 0;
    series_.clear();
    seriesStudy_.clear();
}

void StudyListModel::SetSeriesRows(const std::string& studyInstanceUID, std::vector<CSeriesData> rows) {
    seriesStudy_ = rows.empty() ? std::string() : studyInstanceUID;
    series_ = std::move(rows);
}

void StudyListModel::IndexRows() const {
    if (indexedRows_ == 0) uidRows_.reserve(rows_.size());  // a whole list at once: no rehash on the way
    for (; indexedRows_ < rows_.size(); ++indexedRows_)
        uidRows_.emplace(rows_[indexedRows_].Record().StudyInstanceUID, static_cast<int>(indexedRows_));
}

void StudyListModel::TakeRowIndex(std::unordered_map<std::string, int>&& index, std::size_t rows) {
    if (indexedRows_ != 0 || rows != rows_.size()) return;
    uidRows_ = std::move(index);
    indexedRows_ = rows;
}

bool StudyListModel::Present(const std::string& uid) const {
    IndexRows();
    return uidRows_.count(uid) != 0;
}

// The row just set at the end, in the sort keys and the order.
void StudyListModel::Added(std::size_t row) {
    if (headsColumn_ == sortColumn_ && heads_.size() == row) heads_.push_back(HeadOf(rows_[row], sortColumn_));
    order_.push_back(static_cast<int>(row));
    position_.push_back(static_cast<int>(row));
}

bool StudyListModel::Add(const DSXStudyRecord& record, bool unlessPresent) {
    if (unlessPresent && Present(record.StudyInstanceUID)) return false;
    const std::size_t row = rows_.size();
    rows_.emplace_back().SetStudy(record, layout_);  // copied into the row's texts, which keep their room
    Added(row);
    return true;
}

bool StudyListModel::Add(DSXStudyRecord&& record, bool unlessPresent) {
    if (unlessPresent && Present(record.StudyInstanceUID)) return false;
    const std::size_t row = rows_.size();
    rows_.emplace_back().SetStudy(std::move(record), layout_);
    Added(row);
    return true;
}

DSXStudyRecord& StudyListModel::ReadRoom() { return rows_.spare().record_; }

bool StudyListModel::AddRead(bool unlessPresent) {
    if (unlessPresent && Present(rows_.spare().record_.StudyInstanceUID)) return false;
    const std::size_t row = rows_.size();
    rows_.emplace_back().Reset(layout_, ShippedFormats());
    Added(row);
    return true;
}

void StudyListModel::Fill(const std::vector<DSXStudyRecord>& records) { Fill(std::vector<DSXStudyRecord>(records)); }

void StudyListModel::Fill(std::vector<DSXStudyRecord>&& records) {
    Clear();
    headsColumn_ = -1;  // made by the sort below
    rows_.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) rows_[i].SetStudy(std::move(records[i]), layout_);
    order_.resize(rows_.size());
    std::iota(order_.begin(), order_.end(), 0);
    position_ = order_;
    Sort(sortColumn_, ascending_);
}

int StudyListModel::FindStudyRow(const std::string& uid) const {
    IndexRows();
    auto it = uidRows_.find(uid);
    return it == uidRows_.end() ? -1 : position_[static_cast<std::size_t>(it->second)];
}

void StudyListModel::Refill(int row, const DSXStudyRecord& record) {
    const std::size_t at = static_cast<std::size_t>(order_.at(static_cast<std::size_t>(row)));
    rows_.at(at).SetStudy(record, layout_);
    if (at < heads_.size()) heads_[at] = HeadOf(rows_[at], headsColumn_);
}

namespace {
// Texts in the order a reader expects: "de Vries" among the D's, not after every capital; texts
// that differ only in case keep the case-sensitive order between them.
// The C library's lower case of every byte, looked up once for a sort rather than asked for
// each character compared.
struct LowerCase {
    unsigned char of[256];
    // whether each lower case has at most one other byte of that lower case: then two texts of the
    // same lower case whose other bytes stand at the same places are the same text
    bool oneOther = true;
    LowerCase() {
        int others[256] = {};
        for (int c = 0; c < 256; ++c) {
            of[c] = static_cast<unsigned char>(std::tolower(c));
            if (of[c] != c && ++others[of[c]] > 1) oneOther = false;
        }
    }
};

const LowerCase& Lower() {
    static const LowerCase table;
    return table;
}

int CompareNamesNoCase(const std::string& a, const std::string& b, const LowerCase& lower) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int x = lower.of[static_cast<unsigned char>(a[i])], y = lower.of[static_cast<unsigned char>(b[i])];
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}
}  // namespace

StudyListModel::SortHead StudyListModel::HeadOf(const CStudyData& row, int column) const {
    SortHead h{};
    if (column < 0 || column >= static_cast<int>(columns_.size())) return h;
    const StudyColumn value = columns_[static_cast<std::size_t>(column)].value;
    const bool numeric = column == 0 || column == 5;  // these compare as whole numbers
    // A shown name is its record's without the blanks and carets around it, the others as
    // blanks: its head is read off the record's, and a long list sorted by name makes no name.
    std::string_view text;
    bool carets = false;
    if (value == kColName && layout_ == NameLayout::Single && !numeric) {
        const std::string& name = row.Record().PatientsName;
        auto blank = [](char c) { return c == ' ' || c == '^'; };
        std::size_t first = 0, last = name.size();
        while (first < last && blank(name[first])) ++first;
        while (last > first && blank(name[last - 1])) --last;
        text = std::string_view(name).substr(first, last - first);
        carets = true;
    } else {
        text = row.Text(value);
    }
    const LowerCase& lower = Lower();
    for (std::size_t part = 0; part < 2; ++part) {
        std::uint64_t head = 0;
        for (std::size_t b = part * 8; b < part * 8 + 8; ++b) {
            unsigned char c = b < text.size() ? static_cast<unsigned char>(text[b]) : 0u;
            if (carets && c == '^') c = ' ';
            head = head << 8 | lower.of[c];
            if (lower.of[c] != c) h.upper = static_cast<std::uint16_t>(h.upper | 1u << b);
        }
        h.head[part] = head;
    }
    h.length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
    if (numeric) {
        const std::optional<long long> number = WholeNumber(text);
        h.numeric = number.has_value();
        h.number = number.value_or(0);
    }
    return h;
}

void StudyListModel::Sort(int column, bool ascending) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return;
    sortColumn_ = column;
    ascending_ = ascending;
    StudyColumn key = columns_[static_cast<std::size_t>(column)].value;
    const LowerCase& lower = Lower();
    if (headsColumn_ != column || heads_.size() != rows_.size()) {
        heads_.resize(rows_.size());
        for (std::size_t i = 0; i < rows_.size(); ++i) heads_[i] = HeadOf(rows_[i], column);
        headsColumn_ = column;
    }
    // The keys are sorted themselves, each beside its row, rather than the rows' numbers looking
    // their keys up: a long list's keys are read in order, not at random.
    struct Key {
        SortHead head;
        int row;
    };
    std::vector<Key> keys(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) keys[i] = {heads_[static_cast<std::size_t>(order_[i])], order_[i]};
    std::vector<int> selectedRows;
    for (int s : selection_) selectedRows.push_back(order_[static_cast<std::size_t>(s)]);
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& ka, const Key& kb) {
        const SortHead& a = ka.head;
        const SortHead& b = kb.head;
        int c;
        if (a.numeric && b.numeric) c = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
        else if (a.head[0] != b.head[0]) c = a.head[0] < b.head[0] ? -1 : 1;
        else if (a.head[1] != b.head[1]) c = a.head[1] < b.head[1] ? -1 : 1;
        else if (a.length <= 16 && b.length <= 16 && (a.length != b.length || (a.upper == b.upper && lower.oneOther)))
            c = a.length < b.length ? -1 : a.length > b.length ? 1 : 0;  // the heads hold the texts whole
        else
            c = CompareNamesNoCase(rows_[static_cast<std::size_t>(ka.row)].Text(key),
                                   rows_[static_cast<std::size_t>(kb.row)].Text(key), lower);
        return ascending ? c < 0 : c > 0;
    });
    for (std::size_t i = 0; i < keys.size(); ++i) order_[i] = keys[i].row;
    for (std::size_t i = 0; i < order_.size(); ++i) position_[static_cast<std::size_t>(order_[i])] = static_cast<int>(i);
    selection_.clear();
    for (int r : selectedRows) selection_.push_back(position_[static_cast<std::size_t>(r)]);
}

void StudyListModel::SortAsFilled(int column) {
    std::vector<int> selectedRows;
    for (int s : selection_) selectedRows.push_back(order_[static_cast<std::size_t>(s)]);
    std::iota(order_.begin(), order_.end(), 0);
    position_ = order_;
    selection_ = std::move(selectedRows);  // positions are rows now
    Sort(column);
}

void StudyListModel::Select(int row, bool selected) {
    if (row < 0 || row >= RowCount()) return;
    auto it = std::find(selection_.begin(), selection_.end(), row);
    if (selected && it == selection_.end()) selection_.push_back(row);
    if (!selected && it != selection_.end()) selection_.erase(it);
}

void StudyListModel::SelectOnly(int row) {
    selection_.clear();
    Select(row, true);
}

bool StudyListModel::IsSelected(int row) const {
    return std::find(selection_.begin(), selection_.end(), row) != selection_.end();
}

}  // namespace korvia::viewer::studies
