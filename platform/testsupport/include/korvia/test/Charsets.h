// Texts in the bytes of other character sets, as images from abroad carry them.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace korvia::test {

// `text` (UTF-8) in the bytes of an iconv character set.
inline std::string InCharset(const std::string& text, const char* charset) {
    iconv_t cd = iconv_open(charset, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
    std::string out(text.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(text.data());
    char* o = out.data();
    std::size_t inLeft = text.size(), outLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<std::size_t>(-1)) << charset;
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// A patient in each set a station abroad sends: the set's (0008,0005) value (empty: none, the
// bytes those of the western code page), iconv's name for it, a name and a description in UTF-8.
struct AbroadText {
    const char* set;
    const char* charset;
    const char* name;
    const char* description;
};

inline constexpr AbroadText kAbroad[] = {
    {"ISO_IR 100", "ISO-8859-1", "Muñoz^Inés", "TC TÓRAX"},
    {"ISO_IR 101", "ISO-8859-2", "Dvořák^Łukasz", "RTG hrudníku"},
    {"ISO_IR 109", "ISO-8859-3", "Ħabib^Ġorġ", "Ċentru"},
    {"ISO_IR 110", "ISO-8859-4", "Ķēniņš^Ģirts", "Krūškurvis"},
    {"ISO_IR 126", "ISO-8859-7", "Παπαδόπουλος^Γιώργος", "Θώρακας"},
    {"ISO_IR 127", "ISO-8859-6", "عبدالله^محمد", "صدر"},
    {"ISO_IR 138", "ISO-8859-8", "כהן^דוד", "חזה"},
    {"ISO_IR 144", "ISO-8859-5", "Иванов^Сергей", "Грудная клетка"},
    {"ISO_IR 148", "ISO-8859-9", "Öztürk^Şule", "Göğüs"},
    {"ISO_IR 192", "UTF-8", "Nguyễn^Văn", "Ngực"},
    {"", "CP1252", "Strauß^Jürgen", "MRT Schädel"},
};

}  // namespace korvia::test
