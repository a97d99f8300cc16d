// The rows of a search read packed: the statement whose columns come as one JSON text a row, and the scan of a packed
// row for its next quote or escape. Siblings: LocalStudySource.cpp (the source's queries), LocalStoreOnline.cpp,
// LocalNameKeys.cpp, LocalStudySearch.cpp.
#include "LocalPackedRows.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "LocalStudySearch.h"

namespace korvia::viewer::studies {

namespace {
const std::string kPackedColumns = [] {
    std::string_view columns(kColumns);
    columns.remove_prefix(std::string_view("SELECT ").size());
    while (columns.ends_with(' ')) columns.remove_suffix(1);
    return "SELECT json_array(" + std::string(columns) + ") ";
}();
}  // namespace

// The query's text with its columns read as one packed text: each select's of a compound.
std::string Packed(std::string sql) {
    const std::string_view columns(kColumns);
    for (std::size_t at = sql.find(columns); at != std::string::npos;
         at = sql.find(columns, at + kPackedColumns.size()))
        sql.replace(at, columns.size(), kPackedColumns);
    return sql;
}

// Where the first '"' or '\\' is at or after `at` (the row's size when none is): eight bytes at a
// time, a row's texts being mostly plain. A byte equal to one of them makes a zero byte of the
// word XORed with it, and the lowest byte the zero test flags is always a true zero.
std::size_t QuoteOrEscape(std::string_view row, std::size_t at) {
    static_assert(std::endian::native == std::endian::little, "the lowest byte is the first");
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    for (; row.size() - at >= 8; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, row.data() + at, 8);
        const std::uint64_t quote = word ^ (kOnes * '"'), escape = word ^ (kOnes * '\\');
        const std::uint64_t hits = (((quote - kOnes) & ~quote) | ((escape - kOnes) & ~escape)) & kHighs;
        if (hits) return at + static_cast<std::size_t>(std::countr_zero(hits) / 8);
    }
    while (at < row.size() && row[at] != '"' && row[at] != '\\') ++at;
    return at;
}

}  // namespace korvia::viewer::studies
