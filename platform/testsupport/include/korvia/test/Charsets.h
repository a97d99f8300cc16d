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

}  // namespace korvia::test
