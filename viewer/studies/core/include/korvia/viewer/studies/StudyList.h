// The rows of a data-source tab: study rows with their column texts, series rows, the locale
// forms of DICOM dates and times, the column layout text of the user profile, and the sortable
// list of study rows that the study list shows.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvia/viewer/studies/StudyRecord.h"

namespace korvia::viewer::studies {

// What a study column shows. A row keeps its texts by this key, so the columns of either
// layout always show the value under their own title.
enum StudyColumn : int {
    kColPatientID, kColName, kColName2, kColName3, kColAccession, kColModality, kColDescription, kColDate,
    kColTime, kColStudyID, kColSex, kColBirthDate, kColReferring, kColInstitution, kColLocation, kColServer,
    kColAvailability, kColStatus, kColUser, kColReadStatus, kStudyColumns
};

// Three name columns for Japanese (1041), one for every other interface language.
enum class NameLayout { Single, Japanese };
NameLayout LayoutForLanguage(int languageId);

// A person name as the list shows it: its carets as blanks, no blanks around it.
std::string WithoutCarets(const std::string& text);

struct ColumnSpec {
    StudyColumn value;
    unsigned titleId;         // text of the viewer's table
    const char* titleSuffix;  // "2", "3" for the further name columns
    int extraWidth;
};
// The study list's columns in order; the read-status column only on the local source's tab.
std::vector<ColumnSpec> StudyColumns(NameLayout layout, bool localSource);

// The locale pictures of dates and times ("yyyy", "MM", "dd", "HH", "mm", "ss" are replaced).
struct LocaleFormats {
    std::string datePicture = "yyyy-MM-dd";
    std::string timePicture = "HH:mm:ss";
};
// The pictures above, made once: a row set for each answer of a long list makes none of its own.
const LocaleFormats& ShippedFormats();
// An eight-digit DICOM date in the date picture; any other text, or a date that does not exist,
// comes back unchanged.
std::string FormatLocaleDate(const std::string& text, const LocaleFormats& formats = {});
// HHMMSS[.FF] in the time picture; other texts come back without their surrounding blanks.
std::string FormatLocaleTime(const std::string& text, const LocaleFormats& formats = {});

// A study row. The texts shown otherwise than stored are made the first time each is asked for
// and kept: a long list shows only a screenful of its rows. A row is read on one thread at a time.
class CStudyData {
public:
    void SetStudy(const DSXStudyRecord& record, NameLayout layout, const LocaleFormats& formats = ShippedFormats());
    void SetStudy(DSXStudyRecord&& record, NameLayout layout, const LocaleFormats& formats = ShippedFormats());
    const std::string& Text(StudyColumn column) const;
    const DSXStudyRecord& Record() const { return record_; }

private:
    friend class StudyListModel;  // reads answers straight into a row's record (ReadRoom)
    enum Made { kMadeID, kMadeName, kMadeName2, kMadeName3, kMadeDate, kMadeTime, kMadeBirth, kMadeReferring, kMade };
    void Reset(NameLayout layout, const LocaleFormats& formats);
    const std::string& MadeText(Made which) const;
    DSXStudyRecord record_;
    // made_[i] holds the text of record_ where bit i of madeNow_ is set; else it keeps only its
    // room for the text (a row of an earlier fill, used again)
    mutable std::array<std::string, kMade> made_;
    mutable std::uint16_t madeNow_ = 0;
    NameLayout layout_ = NameLayout::Single;
};

class CSeriesData {
public:
    void SetSeries(const DSXSeriesRecord& record, const LocaleFormats& formats = {});
    const std::string& Text(int column) const { return texts_[static_cast<std::size_t>(column)]; }
    const DSXSeriesRecord& Record() const { return record_; }

private:
    DSXSeriesRecord record_;
    std::array<std::string, 6> texts_;
};

// The column layout text: the count, then display order and width of each column.
using ColumnLayout = std::vector<std::pair<int, int>>;
std::string FormatLayout(const ColumnLayout& pairs);
// Empty for a text without a count; a count beyond any real header marks a damaged text and
// gives an empty layout too.
ColumnLayout ParseLayout(const std::string& text);
inline constexpr int kMaxLayoutColumns = 256;
// Applies a layout to a header of `columns` columns: the order only when the counts agree,
// the widths of the columns the layout names.
void ApplyLayout(const ColumnLayout& pairs, int columns, std::vector<int>& order, std::vector<int>& widths);

// Rows kept in blocks that never move: a list of many thousand rows grows without copying the
// rows it has, and a list filled again reuses the rows of the last fill, texts and all, so that
// a search repeated as the user types makes no fresh texts for its rows.
class StudyRowStore {
public:
    std::size_t size() const { return size_; }
    CStudyData& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const CStudyData& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    CStudyData& at(std::size_t i);
    const CStudyData& at(std::size_t i) const;
    // A row at the end: one of an earlier fill, holding its texts until it is set, or a new one.
    CStudyData& emplace_back();
    // The row emplace_back gives next, not yet in use.
    CStudyData& spare();
    void resize(std::size_t n);
    void clear();

private:
    static constexpr std::size_t kBlock = 512;
    std::vector<std::vector<CStudyData>> blocks_;  // each reserved to kBlock rows
    std::size_t size_ = 0;  // rows in use; those after them wait to be used again
};

// The study rows of one tab, in display order.
class StudyListModel {
public:
    explicit StudyListModel(NameLayout layout = NameLayout::Single, bool localSource = false)
        : layout_(layout), columns_(StudyColumns(layout, localSource)) {}

    const std::vector<ColumnSpec>& Columns() const { return columns_; }
    int RowCount() const { return static_cast<int>(rows_.size()); }
    // Rows by display position.
    const CStudyData& Row(int index) const { return rows_.at(static_cast<std::size_t>(order_.at(static_cast<std::size_t>(index)))); }
    const std::string& Cell(int row, int column) const {
        return Row(row).Text(columns_.at(static_cast<std::size_t>(column)).value);
    }

    void Clear();
    // Adds a row for the record; with `unlessPresent` only when no row has its Study Instance UID.
    // The texts are copied into those of the row, which keep their room when the list is filled
    // again, and the record keeps its own for the caller's next one.
    bool Add(const DSXStudyRecord& record, bool unlessPresent);
    // The same, taking the record's texts over.
    bool Add(DSXStudyRecord&& record, bool unlessPresent);
    // The record of the row the next Add makes, to read an answer straight into: its texts keep
    // their room from an earlier fill, so a long list read again makes none. AddRead then adds it
    // as Add would; the next ReadRoom gives it again where it was not added.
    DSXStudyRecord& ReadRoom();
    bool AddRead(bool unlessPresent);
    // Fills many rows at once (a query's answers), then sorts by the current column.
    void Fill(const std::vector<DSXStudyRecord>& records);
    void Fill(std::vector<DSXStudyRecord>&& records);
    int FindStudyRow(const std::string& studyInstanceUID) const;  // -1 when none
    void Refill(int row, const DSXStudyRecord& record);

    // Sorting: columns 0 and 5 compare as whole numbers where both texts are numbers.
    void Sort(int column, bool ascending = true);
    int SortColumn() const { return sortColumn_; }
    // Sorts as the list filled anew would be: rows that compare equal in the order they came.
    void SortAsFilled(int column);

    // Selection, in the order the user made it.
    void Select(int row, bool selected);
    void SelectOnly(int row);
    const std::vector<int>& Selection() const { return selection_; }
    bool IsSelected(int row) const;

    // The series list below: the series of the study row the user moved to. Rows that go take
    // their series with them.
    void SetSeriesRows(const std::string& studyInstanceUID, std::vector<CSeriesData> rows);
    const std::vector<CSeriesData>& SeriesRows() const { return series_; }
    const std::string& SeriesStudy() const { return seriesStudy_; }

    // The rows not yet in the UID index join it; a look-up does this when it needs them, so that a
    // fill of many rows makes no map entry unless someone asks (or a list read ahead asks early).
    void IndexRows() const;
    // The UID index of the first `rows` rows made elsewhere (as their answers were read), each UID
    // with the first of those rows that has it, as IndexRows would make it. Taken only for a list
    // of just those rows and no index yet; else the look-up makes its own when asked.
    void TakeRowIndex(std::unordered_map<std::string, int>&& index, std::size_t rows);

private:
    bool Present(const std::string& studyInstanceUID) const;
    void Added(std::size_t row);
    NameLayout layout_;
    std::vector<ColumnSpec> columns_;
    StudyRowStore rows_;                // in the order they came; never moved by a sort
    std::vector<int> order_;            // display position -> row
    std::vector<int> position_;         // row -> display position
    std::vector<int> selection_;        // display positions
    mutable std::unordered_map<std::string, int> uidRows_;  // first row of each Study Instance UID
    mutable std::size_t indexedRows_ = 0;
    std::vector<CSeriesData> series_;
    std::string seriesStudy_;
    int sortColumn_ = 1;
    bool ascending_ = true;
    // Each row's sort key in the column headsColumn_, made as the row comes (while its texts are
    // at hand) for the column the list is sorted by: a sort of a long list reads no row for it.
    struct SortHead {
        std::uint64_t head[2];  // the first sixteen bytes in lower case, the first highest
        long long number;       // when `numeric`
        std::uint32_t length;
        std::uint16_t upper;    // which of the first sixteen bytes are not their lower case
        bool numeric;
    };
    SortHead HeadOf(const CStudyData& row, int column) const;
    std::vector<SortHead> heads_;  // of the rows from the first on
    int headsColumn_ = -1;
};

}  // namespace korvia::viewer::studies
