// The dump and editor's data set as a tree of rows, without any window: loading, the row texts,
// editing, deleting, inserting, refreshing, sorting and saving. The Qt grid shows this model.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvdkt/kvdkt.h"
#include "ValueTexts.h"

namespace korvia::taginspector {

// The background of a cell the editor refused (red 255, green 180, blue 160), and "none".
constexpr std::int32_t kErrorColor = 0xA0B4FF;
constexpr std::int32_t kNoColor = -1;

enum class EditorKind { Edit, DropDownList };
enum class RowIcon { Fragment = 0, Frame = 1, Attribute = 2, Item = 3, Sequence = 4 };

struct Row {
    std::array<std::string, kColumns> text, editText, tipText;
    std::array<std::int32_t, kColumns> color{kNoColor, kNoColor, kNoColor, kNoColor, kNoColor, kNoColor};
    std::array<bool, kColumns> editable{true, true, true, true, true, true};
    std::array<EditorKind, kColumns> editor{EditorKind::Edit, EditorKind::Edit, EditorKind::Edit,
                                             EditorKind::Edit, EditorKind::Edit, EditorKind::Edit};
    std::array<std::vector<std::string>, kColumns> choices;
    int objectID = 0;
    std::string characterSet;  // the Specific Character Set in force for the attribute
    bool deleted = false;
    bool checked = false;  // the grid's check mark, where check boxes are on
    Row* parent = nullptr;
    std::vector<std::unique_ptr<Row>> children;
};

// The tree grid's comparison kinds: 1 text without case, 2 unsigned binary, 3 unsigned hexadecimal,
// 4 unsigned decimal, 6 date and time; texts that do not parse, and other kinds, compare equal.
enum class CompareKind { Text = 1, Binary = 2, Hex = 3, Decimal = 4, DateTime = 6 };
int CompareTexts(CompareKind kind, const std::string& a, const std::string& b);

// The waiting window of loading, reloading and saving: a text and a progress bar.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void Show(const std::string& text, bool withBar) = 0;
    virtual void SetPercent(int percent) = 0;
    virtual void Hide() = 0;
};

class DataSetModel {
public:
    // Message boxes: a title (may be empty) and a text.
    using MessageSink = std::function<void(const std::string& title, const std::string& text)>;
    explicit DataSetModel(int applicationID, MessageSink message = {});

    bool LoadFile(const std::string& path);
    bool Reload();
    bool SaveAs(const std::string& path);
    bool HasFile() const { return file_ != nullptr && loaded_; }
    const std::string& Path() const { return path_; }

    const std::vector<std::unique_ptr<Row>>& Roots() const { return roots_; }
    int RowCount() const { return rowCount_; }
    int ProgressPercent() const { return progressPercent_; }
    // Where loading, reloading and saving show their waiting window (none: not shown).
    void SetProgressSink(ProgressSink* sink) { progress_ = sink; }

    void SetEditMode(bool on) { editMode_ = on; }
    bool IsEditMode() const { return editMode_; }
    // Whether a cell may get an in-place editor now (edit mode on and the cell editable).
    bool CanEdit(const Row& row, int column) const;
    // The user's entered text for a cell.
    void EndCellEdit(Row& row, int column, const std::string& text);
    // The Delete key: true when the attribute went and the row is to be removed (it is removed
    // from the tree here).
    bool DeleteRow(Row& row);
    // "Insert a tag" on the selected row with the dialog's group, element and type texts; the new
    // row, or null.
    Row* InsertTag(Row* selected, const std::string& groupText, const std::string& elementText,
                   const std::string& typeText);

    // The insertion dialog's look-up of a tag.
    struct TagLookup {
        bool okEnabled = true;
        std::string description, typeEntry;  // typeEntry: the chosen entry of InsertTypeEntries
    };
    static TagLookup LookupTag(const std::string& groupText, const std::string& elementText);
    static const std::vector<std::string>& InsertTypeEntries();

    bool ParseTag(Row& row, std::uint32_t& group, std::uint32_t& element);
    bool CheckLength(Row& row);
    kvdkt::CVR GetAttribute(Row& row);
    void RefreshNode(Row& row, bool recursive);
    void RefreshFromNode(Row& row);
    void SortByColumn(int column, bool ascending);
    static RowIcon IconOf(const Row& row);

private:
    std::uint32_t Populate();
    Row* AddAttributeTree(kvdkt::CVR vr, Row* parent, const std::string& characterSet);
    Row* InsertAttributeRow(const kvdkt::CVR& vr, Row* parent, const std::string& characterSet);
    Row* InsertItemRow(Row* parent);
    Row* Attach(std::unique_ptr<Row> row, Row* parent);
    void Step();
    void UpdateEditability(Row& row);
    void Clear();
    void Message(const std::string& title, const std::string& text) {
        if (message_) message_(title, text);
    }

    int applicationID_;
    MessageSink message_;
    std::unique_ptr<kvdkt::CDICOMFile> file_;
    bool loaded_ = false;
    std::string path_;
    std::string characterSet_;  // the file's own
    std::vector<std::unique_ptr<Row>> roots_;
    bool editMode_ = false;
    std::uint32_t totalAttributes_ = 0;
    int processedRows_ = 0, rowCount_ = 0, progressPercent_ = 0;
    ProgressSink* progress_ = nullptr;
};

}  // namespace korvia::taginspector
