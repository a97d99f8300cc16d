// DICOM text bytes as the program's text (UTF-8), read in the Specific Character Set the object
// named for them, and the case-free comparison of such texts. Thread-safe: nothing is shared
// between calls (unlike IR2UnicodeConverter's class-wide default repertoire).
#pragma once

#include <string>
#include <string_view>

namespace korvia::sitebase {

// `bytes` as UTF-8. `characterSet` is the whole (0008,0005) value, its terms separated by
// backslashes: the first names the repertoire of bytes outside an escape sequence, ISO 2022
// escape sequences switch to the others inside a value. Without a set, well-formed UTF-8 stays
// as it is and other bytes above 127 are read as the western code page (what the image's corner
// texts show); a byte that cannot be read becomes U+FFFD. ASCII comes back as it is; carets stay.
std::string DicomTextToUtf8(std::string_view bytes, std::string_view characterSet);

// Whether `bytes` needs reading at all: a byte above 127 or an escape.
bool NeedsDecoding(std::string_view bytes);

// Whether `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// UTF-8 text in one case (the small letters of Latin, Greek, Cyrillic and Armenian), for
// comparisons without case; a text that is not UTF-8 comes back as it is.
std::u32string FoldedCase(std::string_view utf8);

// DICOM wildcard matching of a whole value: "*" any run, "?" one character.
bool WildcardMatch(std::u32string_view pattern, std::u32string_view value);

}  // namespace korvia::sitebase
