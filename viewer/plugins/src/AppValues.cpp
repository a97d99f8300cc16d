#include "korvia/viewer/AppValues.h"

#include <map>
#include <mutex>

#include "korvia/platform/TextResources.h"
#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer {

AppValues& App() {
    static AppValues values;
    return values;
}

KorviaException::KorviaException(unsigned textId, std::string detail, int code)
    : message_(ViewerText(textId)), code_(code), detail_(std::move(detail)), textId_(textId) {}

std::string ViewerText(unsigned id) {
    static std::mutex lock;
    static std::map<int, platform::TextTable> tables;
    std::lock_guard<std::mutex> hold(lock);
    int language = App().ViewerLanguageID;
    auto it = tables.find(language);
    if (it == tables.end())
        it = tables.emplace(language, platform::TextTable::Load("Korvia", static_cast<unsigned>(language))).first;
    return it->second.Text(id);
}

int ParseCipherMarker(const std::string& text, bool& hexCoded, bool& tableForm) {
    static const struct {
        const char* marker;
        bool hex;
        bool table;
    } markers[] = {{"####", false, true}, {"$$$$", true, true}, {"@@@@", false, false}, {"!!!!", true, false}};
    for (const auto& m : markers) {
        if (text.compare(0, 4, m.marker) == 0) {
            hexCoded = m.hex;
            tableForm = m.table;
            return 1;
        }
    }
    return 0;
}

void StripCipherMarker(std::string& text) {
    bool hex = false, table = false;
    if (ParseCipherMarker(text, hex, table)) text.erase(0, 4);
}

}  // namespace korvia::viewer

namespace {

// The substitution table over the 95 printable characters: i -> (2i + 17) mod 95.
constexpr int kFirst = 32, kCount = 95;

bool FromHex(const std::string& in, std::string& out) {
    if (in.size() % 2) return false;
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    out.clear();
    for (std::size_t i = 0; i < in.size(); i += 2) {
        int hi = digit(in[i]), lo = digit(in[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

bool Substitute(std::string& text, bool forward) {
    std::string out = text;
    for (char& c : out) {
        int i = static_cast<unsigned char>(c) - kFirst;
        if (i < 0 || i >= kCount) return false;
        int j = forward ? (2 * i + 17) % kCount : (48 * (i - 17 + kCount)) % kCount;
        c = static_cast<char>(j + kFirst);
    }
    text = out;
    return true;
}

}  // namespace

CEncryptInfo::Engine& CEncryptInfo::TheEngine() {
    static Engine engine;
    return engine;
}

void CEncryptInfo::SetEngine(Engine engine) { TheEngine() = std::move(engine); }

int CEncryptInfo::Decrypt(std::string& text, bool hexCoded, bool tableForm) const {
    if (const Engine& engine = TheEngine(); engine.decrypt) return engine.decrypt(text, hexCoded, tableForm);
    std::string work = text;
    if (hexCoded && !FromHex(text, work)) return 0;
    if (!tableForm) return 0;  // no key is ever held here
    if (!Substitute(work, false)) return 0;
    text = work;
    return 1;
}

int CEncryptInfo::Encrypt(std::string& text, bool hexCoded, bool tableForm) const {
    if (const Engine& engine = TheEngine(); engine.encrypt) return engine.encrypt(text, hexCoded, tableForm);
    if (!tableForm) return 0;
    std::string work = text;
    if (!Substitute(work, true)) return 0;
    if (hexCoded) {
        static const char* digits = "0123456789ABCDEF";
        std::string hex;
        for (unsigned char c : work) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        work = hex;
    }
    text = work;
    return 1;
}

CEncryptInfo& CEncryptInfo::Application() {
    static CEncryptInfo info;
    return info;
}
