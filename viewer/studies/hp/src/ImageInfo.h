// An image's information element for protocol matching: the image-information template with the
// image's values in those of its attributes the image knows, and X/Y/Z of its first orientation
// and position elements.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvia/protocols/Xml.h"
namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::studies::hp {

// The SOP Instance UID the element carries: a frame of a multi-frame instance gets its number.
std::string WrittenSopUID(const CImage& image);

// Fills a copy of the template in place.
void FillImageInfo(const CImage& image, xmlNodePtr element);

// The same elements for the many images of one document, written from a plan of the template
// made once: each attribute in the template's order with the template's or the image's value,
// without copying the template and replacing its values. A template the plan does not follow
// (namespaces, text, nested or identifier content) is copied and filled per image instead.
class ImageInfoWriter {
public:
    ImageInfoWriter(xmlNodePtr imageTemplate, xmlDocPtr document);
    // The image's element appended to `parent`, `sop` its written UID trimmed; null when it
    // could not be made (nothing is appended).
    xmlNodePtr Append(const CImage& image, std::string_view sop, xmlNodePtr parent);
    // Whether `element` is what Append writes for the image now (never for a copied template).
    bool Writes(const CImage& image, std::string_view sop, xmlNodePtr element);
    bool Planned() const { return planned_; }
    // With a plan: the image element's own attributes in order, and the image's value of one of
    // them as Append writes it (a view valid until the next call).
    std::vector<std::string> RootAttributes() const;
    std::string_view RootValue(std::size_t attribute, const CImage& image, std::string_view sop) {
        return Value(root_.attributes[attribute], image, sop);
    }

private:
    struct Attribute {
        const xmlChar* name;  // the document's interned text
        int source;           // below 0: the template's value; else a field or 100 + coordinate
        const xmlChar* fixed;  // interned; null: empty
    };
    struct Element {
        const xmlChar* name;
        std::vector<Attribute> attributes;
    };
    bool Plan(xmlNodePtr imageTemplate);
    bool PlanElement(xmlNodePtr element, int vector, Element& out);
    xmlNodePtr Make(const Element& element, const CImage& image, std::string_view sop);
    bool Same(const Element& element, const CImage& image, std::string_view sop, xmlNodePtr node);
    std::string_view Value(const Attribute& attribute, const CImage& image, std::string_view sop);
    std::string_view Coordinate(const CImage& image, int slot);

    xmlDocPtr document_;
    xmlNodePtr template_;
    bool planned_ = false;
    Element root_;
    std::vector<Element> children_;
    std::string scratch_;
    // The last value and text of each coordinate: a series' images share their orientation.
    std::array<std::uint64_t, 9> lastBits_{};
    std::array<std::string, 9> lastText_;
};

}  // namespace korvia::viewer::studies::hp
