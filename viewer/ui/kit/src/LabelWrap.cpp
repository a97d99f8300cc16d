/*
 * Breaks a label into lines of at most five characters, preferably at blanks, and keeps the line
 * breaks it already has.
 */
#include "korvia/viewer/kit/LabelWrap.h"

namespace korvia::viewer::kit {

std::string WrapLabel(const std::string& input) {
    constexpr std::size_t kWidth = 5;
    std::string text = input;
    std::size_t lineStart = 0, lastBlank = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            lineStart = i + 1;
            lastBlank = std::string::npos;
            continue;
        }
        if (c == ' ' || c == '\t') lastBlank = i;
        if (i + 1 - lineStart < kWidth || i + 1 >= text.size()) continue;
        // the line is full and more follows
        const char next = text[i + 1];
        if (next == ' ' || next == '\t' || next == '\n') {
            // The blank after a full line becomes the break: "abcde fg" gives "abcde" and "fg".
            text[i + 1] = '\n';
            lineStart = i + 2;
            ++i;
        } else if (lastBlank != std::string::npos) {
            text[lastBlank] = '\n';
            lineStart = lastBlank + 1;
            // Scanning resumes after the break, so characters already passed count for the new
            // line: "ab cdef" becomes "ab" and "cdef".
            i = lastBlank;
        } else {
            // A word longer than the line is split, and the text grows by one character.
            text.insert(i + 1, 1, '\n');
            lineStart = i + 2;
            ++i;
        }
        lastBlank = std::string::npos;
    }
    return text;
}

}  // namespace korvia::viewer::kit
