/*
 * Reads and writes the colour and the grayscale preset lists as XML. Loading checks that the file
 * opens, empties the list, parses the file into a tree, copies each Preset element into a preset
 * and sorts the result by name. Saving formats the whole list into one string and puts it in place
 * through a temporary file. CT positions are stored 1024 higher in the files than in memory, so
 * the reading and writing halves must keep the same shift.
 */
#include "PresetFiles.h"
#include "korvia/platform/XmlEscape.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace korvia::render3d {

namespace {

// ParseFile fills this with the code, line, column and text of libxml2's last error; the argument
// types there must match these conversions.
constexpr const char* kParseErrorFormat =
    "LoadXML:\nError:\nCode = 0x%x\nSource = Line: %ld; Char: %ld\nError Description = %s\n";
constexpr const char* kUnableToLoad = "Unable to load preset list.";

std::string Escape(std::string_view text) { return platform::XmlEscaped(text); }

// Pads to seven characters with four decimals, so 0.5 becomes " 0.5000". The leading blank does no
// harm on reading because ToFloat skips it. Even the largest float needs only 45 characters and
// fits the buffer.
std::string Number(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%7.4f", static_cast<double>(value));
    return text;
}

// Written in text mode as the editors always did: CR LF line ends.
bool WriteTextFile(const std::string& path, const std::string& text) {
    // An empty path is what PresetPathBesideProgram returns when it fails, so it is refused before
    // a file named just ".new" could be made.
    if (path.empty()) return false;
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // A new file beside the old one, renamed over it: a failed write leaves the old list.
    std::string temp = path + ".new";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(crlf.data(), 1, crlf.size(), f) == crlf.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts because buffered data may only fail to reach the disk at this point.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool Readable(const std::string& path) {
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

// Frees the whole tree, so an xmlNode pointer taken from a document must not be used after its Doc
// is gone.
struct DocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocDeleter>;

// Parses without network or external entities; on failure the parse-error message is shown.
Doc ParseFile(const std::string& path, const MessageFunction& message) {
    // Without the reset, the message below could report an error left over from an earlier parse.
    xmlResetLastError();
    // The NOERROR and NOWARNING options only stop libxml2 from printing; the last error is still
    // recorded for the message.
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc || !xmlDocGetRootElement(doc)) {
        // There may be no recorded error, in which case the message shows zeros and an empty
        // description.
        const xmlError* e = xmlGetLastError();
        char text[1024];
        std::snprintf(text, sizeof text, kParseErrorFormat, e ? static_cast<unsigned>(e->code) : 0u,
                      e ? static_cast<long>(e->line) : 0L, e ? static_cast<long>(e->int2) : 0L,
                      e && e->message ? e->message : "");
        if (message) message(text, "Exception Occurred");
        if (doc) xmlFreeDoc(doc);
        return nullptr;
    }
    return Doc(doc);
}

// Looks at direct children only and returns the first with exactly this name. A null parent gives
// null.
xmlNode* Child(xmlNode* parent, const char* name) {
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>(name)) == 0) return c;
    return nullptr;
}

// The matches keep their document order, which becomes the order of the bands in a preset.
std::vector<xmlNode*> Children(xmlNode* parent, const char* name) {
    std::vector<xmlNode*> out;
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>(name)) == 0)
            out.push_back(c);
    return out;
}

// False means the element is missing. An empty element counts as present and gives an empty
// string, which ToFloat and ToInt turn into 0.
bool ChildText(xmlNode* parent, const char* name, std::string& text) {
    xmlNode* c = Child(parent, name);
    if (!c) return false;
    xmlChar* content = xmlNodeGetContent(c);
    text = content ? reinterpret_cast<const char*>(content) : "";
    // xmlNodeGetContent returns an allocated copy that the caller must release.
    xmlFree(content);
    return true;
}

// As the C library's atof: leading blanks, '.' decimal point, stops at the first other character.
float ToFloat(const std::string& text) { return static_cast<float>(std::strtod(text.c_str(), nullptr)); }

// As atoi, but a number past the 32-bit range is held at its end.
int ToInt(const std::string& text) {
    // "12.7" gives 12, text without a leading number gives 0, and "3000000000" gives 2147483647.
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// All seven elements are required, and band is written only once they have all been found. The
// names must match FormatColorPresetList letter for letter, or lists already saved no longer load.
bool ReadBandElement(xmlNode* node, ColorOpacityBand& band) {
    std::string h, s, l, o, sh, lb, rb;
    if (!ChildText(node, "Hue", h) || !ChildText(node, "Staturation", s) || !ChildText(node, "Luminance", l) ||
        !ChildText(node, "Opacity", o) || !ChildText(node, "Sharpness", sh) || !ChildText(node, "Leftbound", lb) ||
        !ChildText(node, "Rightbound", rb))
        return false;
    band.Hue = ToFloat(h), band.Staturation = ToFloat(s), band.Luminance = ToFloat(l);
    band.Opacity = ToFloat(o), band.Sharpness = ToFloat(sh);
    band.Leftbound = ToFloat(lb), band.Rightbound = ToFloat(rb);
    return true;
}

// On false the preset may be partly filled; LoadColorPresetList then discards it.
bool ReadColorPreset(xmlNode* node, CColorOpacityPreset& preset) {
    std::string modality, bodyPart, name, imageName;
    if (!ChildText(node, "Modality", modality) || !ChildText(node, "BodyPart", bodyPart) ||
        !ChildText(node, "Name", name) || !ChildText(node, "ImageName", imageName))
        return false;
    preset.Modality = Trim(modality), preset.BodyPart = Trim(bodyPart);
    preset.Name = Trim(name), preset.ImageName = Trim(imageName);
    // A preset without this element is valid and has no bands, which matches the writer, where the
    // element is left out for an empty preset.
    if (xmlNode* bands = Child(node, "ColorOpacityBands")) {
        for (xmlNode* b : Children(bands, "Band")) {
            ColorOpacityBand band;
            if (!ReadBandElement(b, band)) return false;
            // Must follow the trimming of Modality, so that "CT" with blanks around it is shifted
            // too. A stored bound of 1124 becomes 100 in memory.
            if (preset.Modality == "CT") band.Leftbound -= 1024, band.Rightbound -= 1024;
            preset.AddBand(band);
        }
    }
    return true;
}

bool ReadGrayPreset(xmlNode* node, GrayscaleOpacityPreset& p) {
    std::string m, n, w, l, s, pos;
    if (!ChildText(node, "Modality", m) || !ChildText(node, "PresetName", n) || !ChildText(node, "Window", w) ||
        !ChildText(node, "Level", l) || !ChildText(node, "Slope", s) || !ChildText(node, "Position", pos))
        return false;
    p.Modality = Trim(m), p.PresetName = Trim(n);
    p.Window = ToInt(w), p.Level = ToInt(l), p.Slope = ToInt(s), p.Position = ToInt(pos);
    // Only Level and Position are places on the value scale and get the shift; Window and Slope
    // stay as stored. A CT level of 1064 in the file is 40 here.
    if (p.Modality == "CT") p.Level -= 1024, p.Position -= 1024;
    return true;
}

}  // namespace

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    auto first = text.find_first_not_of(blanks);
    // Text made only of blanks ends here, so the second search is sure to find a character. For "
    // CT " the two searches give 2 and 3, and the two characters from 2 are kept.
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string PresetPathBesideProgram(const std::string& fileName) {
    // With the error code a failed lookup gives an empty path and not an exception. The link names
    // the running executable, so the current directory plays no part.
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return "";
    return (exe.parent_path() / fileName).string();
}

std::string FormatColorPresetList(const ColorPresetList& presets) {
    std::string t = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<ColorOpacityPresetList>\n";
    for (const auto& p : presets) {
        bool ct = p->Modality == "CT";
        t += "\t<Preset>\n";
        t += "\t\t<Modality>" + Escape(p->Modality) + "</Modality>\n";
        t += "\t\t<BodyPart>" + Escape(p->BodyPart) + "</BodyPart>\n";
        t += "\t\t<Name>" + Escape(p->Name) + "</Name>\n";
        t += "\t\t<ImageName>" + Escape(p->ImageName) + "</ImageName>\n";
        if (p->GetBandCount() > 0) {
            t += "\t\t<ColorOpacityBands>\n";
            for (const ColorOpacityBand& b : p->Bands()) {
                // Undoes the shift made on loading: a CT bound of 100 is written as 1124.0000, and
                // other modalities are written unchanged.
                float offset = ct ? 1024.0f : 0.0f;
                t += "\t\t\t<Band>\n";
                t += "\t\t\t\t<Hue>" + Number(b.Hue) + "</Hue>\n";
                t += "\t\t\t\t<Staturation>" + Number(b.Staturation) + "</Staturation>\n";
                t += "\t\t\t\t<Luminance>" + Number(b.Luminance) + "</Luminance>\n";
                t += "\t\t\t\t<Opacity>" + Number(b.Opacity) + "</Opacity>\n";
                t += "\t\t\t\t<Sharpness>" + Number(b.Sharpness) + "</Sharpness>\n";
                t += "\t\t\t\t<Leftbound>" + Number(b.Leftbound + offset) + "</Leftbound>\n";
                t += "\t\t\t\t<Rightbound>" + Number(b.Rightbound + offset) + "</Rightbound>\n";
                t += "\t\t\t</Band>\n";
            }
            t += "\t\t</ColorOpacityBands>\n";
        }
        t += "\t</Preset>\n";
    }
    t += "</ColorOpacityPresetList>\n";
    return t;
}

bool SaveColorPresetList(const std::string& path, const ColorPresetList& presets) {
    return WriteTextFile(path, FormatColorPresetList(presets));
}

// Compares names byte by byte, so "Z" comes before "a". Presets with equal names may change
// places: the order B, B, A ends with the two B entries reversed.
void SortColorPresets(ColorPresetList& presets) {
    for (std::size_t i = 0; i + 1 < presets.size(); ++i)
        for (std::size_t j = i + 1; j < presets.size(); ++j)
            if (presets[j]->Name < presets[i]->Name) std::swap(presets[i], presets[j]);
}

bool LoadColorPresetList(const std::string& path, ColorPresetList& presets, const MessageFunction& message) {
    // Tested before the clear, so a file that can't be opened leaves the caller's list as it was.
    // Past this point the old entries are gone, even if parsing fails.
    if (!Readable(path)) return false;
    presets.clear();
    Doc doc = ParseFile(path, message);
    if (!doc) return false;
    for (xmlNode* node : Children(xmlDocGetRootElement(doc.get()), "Preset")) {
        auto preset = std::make_unique<CColorOpacityPreset>();
        if (!ReadColorPreset(node, *preset)) {
            if (message) message(kUnableToLoad, "");
            // The first bad preset ends the loading, but those before it are kept and the result
            // is still true. If the third of five is bad, two are loaded.
            break;
        }
        presets.push_back(std::move(preset));
    }
    SortColorPresets(presets);
    return true;
}

std::string FormatGrayPresetList(const std::vector<GrayscaleOpacityPreset>& presets) {
    std::string t = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<GrayscaleOpacityPresetList>\n";
    for (const auto& p : presets) {
        // Added to Level and Position only, the same two fields that ReadGrayPreset lowers.
        int shift = p.Modality == "CT" ? 1024 : 0;
        t += "\t<Preset>\n";
        t += "\t\t<Modality>" + Escape(p.Modality) + "</Modality>\n";
        t += "\t\t<PresetName>" + Escape(p.PresetName) + "</PresetName>\n";
        t += "\t\t<Window>" + std::to_string(p.Window) + "</Window>\n";
        t += "\t\t<Level>" + std::to_string(p.Level + shift) + "</Level>\n";
        t += "\t\t<Slope>" + std::to_string(p.Slope) + "</Slope>\n";
        t += "\t\t<Position>" + std::to_string(p.Position + shift) + "</Position>\n";
        t += "\t</Preset>\n";
    }
    t += "</GrayscaleOpacityPresetList>\n";
    return t;
}

bool SaveGrayPresetList(const std::string& path, const std::vector<GrayscaleOpacityPreset>& presets) {
    return WriteTextFile(path, FormatGrayPresetList(presets));
}

// Orders by PresetName in the same way as SortColorPresets, but swaps whole presets instead of
// pointers.
void SortGrayPresets(std::vector<GrayscaleOpacityPreset>& presets) {
    for (std::size_t i = 0; i + 1 < presets.size(); ++i)
        for (std::size_t j = i + 1; j < presets.size(); ++j)
            if (presets[j].PresetName < presets[i].PresetName) std::swap(presets[i], presets[j]);
}

// Follows the same steps as LoadColorPresetList: the list survives an unreadable file, is left
// empty by a parse failure, and is cut short with a message but a true result at the first
// incomplete preset.
bool LoadGrayPresetList(const std::string& path, std::vector<GrayscaleOpacityPreset>& presets,
                        const MessageFunction& message) {
    if (!Readable(path)) return false;
    presets.clear();
    Doc doc = ParseFile(path, message);
    if (!doc) return false;
    for (xmlNode* node : Children(xmlDocGetRootElement(doc.get()), "Preset")) {
        GrayscaleOpacityPreset p;
        if (!ReadGrayPreset(node, p)) {
            if (message) message(kUnableToLoad, "");
            break;
        }
        presets.push_back(p);
    }
    SortGrayPresets(presets);
    return true;
}

}  // namespace korvia::render3d
