/*
 * Prepares text for drawing in a control of a given width. NormaliseLineEnds brings the line
 * breaks to one form; WrapText cuts its input at each LF and hands the pieces to WrapLine, which
 * adds spans and height to the one shared Wrapped. The spans are offsets into the string passed
 * in, so they mean nothing for a string changed afterwards.
 */
#include "korvia/viewer/kit/TextFit.h"

namespace korvia::viewer::kit {

std::u32string NormaliseLineEnds(std::u32string_view text, bool editLineEnds) {
    std::u32string out;
    out.reserve(text.size() + 8);
    if (editLineEnds) {
        for (char32_t c : text) {
            // CR is dropped wherever it stands and written again before each LF, so an existing CR
            // LF is not doubled: "a\r\nb\n" becomes "a\r\nb\r\n".
            if (c == U'\r') continue;
            if (c == U'\n') out += U'\r';
            out += c;
        }
        return out;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\r') {
            out += U'\n';
            if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

void WrapLine(std::u32string_view text, std::size_t begin, std::size_t end, int width, const Measure& measure,
              Wrapped& out) {
    std::size_t start = begin;
    while (start < end) {
        std::size_t n = 1;
        out.height += measure(text.substr(start, 1)).height;
        std::size_t next = end;
        for (; start + n <= end; ++n) {
            if (measure(text.substr(start, n)).width <= width) continue;
            if (n == 1) {
                // a character wider than the control stands alone on its line
                next = start + 1;
                break;
            }
            std::size_t blank = std::u32string_view::npos;
            for (std::size_t k = n; k-- > 0;) {
                const char32_t c = text[start + k];
                if (c == U' ' || c == U'\t') {
                    blank = k;
                    break;
                }
            }
            // Breaks behind the last blank, which stays on the upper line; without one, before the
            // character that no longer fits. With one unit per character and width 4, "ab cd"
            // overflows at n = 5, finds the blank at 2 and yields "ab " and "cd".
            next = blank != std::u32string_view::npos ? start + blank + 1 : start + n - 1;
            break;
        }
        out.lines.push_back({start, next - start});
        start = next;
    }
}

}  // namespace

Wrapped WrapText(std::u32string_view normalised, int width, const Measure& measure) {
    Wrapped out;
    std::size_t begin = 0;
    while (begin <= normalised.size()) {
        std::size_t end = normalised.find(U'\n', begin);
        if (end == std::u32string_view::npos) end = normalised.size();
        std::size_t lineEnd = end;
        // the CR of a CR LF pair is part of the break, not of the line
        if (lineEnd > begin && normalised[lineEnd - 1] == U'\r') --lineEnd;
        WrapLine(normalised, begin, lineEnd, width, measure, out);
        if (end == normalised.size()) break;
        begin = end + 1;
    }
    return out;
}

int FrameAllowance(const ControlFrame& frame, int edgeHeight, int scrollBarHeight) {
    int extra = 0;
    if (frame.edge || frame.border) extra += 3 * edgeHeight;
    if (frame.hscroll) extra += scrollBarHeight;
    return extra;
}

}  // namespace korvia::viewer::kit
