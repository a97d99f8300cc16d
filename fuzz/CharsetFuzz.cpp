// The character-set converter on the text bytes of a data set: the first line names the Specific
// Character Set (any bytes, one value or an ISO 2022 list), the rest is the value, escape
// sequences and all. Decoded, and a person name encoded back to the Japanese bytes.
#include "FuzzSupport.h"
#include "SeedsStart.h"
#include "korvia/sitebase/IR2UnicodeConverter.h"

namespace korvia::fuzz {

std::vector<Bytes> Seeds() {
    return TextSeeds({"ISO_IR 100\nM\xfcller^J\xfcrgen",
                      "\\ISO 2022 IR 87\nYamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B",
                      "ISO 2022 IR 13\\ISO 2022 IR 87\n\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J",
                      "ISO_IR 192\nWang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1",
                      "ISO 2022 IR 149\n\x1b$)C\xb1\xe8\xc8\xf1\xc1\xdf",
                      "GB18030\nWang^XiaoDong=\xcd\xf5^\xd0\xa1\xb6\xab", "\n\x1b(B\x1b"});
}

}  // namespace korvia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using korvia::sitebase::IR2UnicodeConverter;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t line = input.find('\n');
    const std::string charset = line == std::string::npos ? std::string() : input.substr(0, line);
    const std::string value = line == std::string::npos ? input : input.substr(line + 1);
    // a value ends at its first NUL, as the toolkit hands it over
    const std::string text = value.substr(0, value.find('\0'));
    IR2UnicodeConverter converter(korvia::sitebase::Utf8ToWide(charset).c_str());
    std::vector<std::wstring> groups;
    converter.Convert(text.c_str(), groups);
    std::wstring decoded;
    converter.ConvertInternal(text, decoded, IR2UnicodeConverter::DefaultRepertoire());
    for (const std::wstring& group : groups) (void)converter.ConvertToIR(group.c_str());
    (void)IR2UnicodeConverter::GetCodePageFromEscapeSequence(text);
    return 0;
}
