/*
 * Writes one image's values into the XML element that protocol matching reads. FillImageInfo sets
 * them on an existing copy of the template. ImageInfoWriter instead reads the template once into a
 * plan, from which Append builds new elements and Writes checks an existing one without building
 * anything. Both ways take their texts from FieldValue and FormatCoordinate, so the form of a
 * value is decided in one place. The plan's names and fixed values lie in the target document's
 * dictionary, so a writer serves that one document and must not outlive it.
 */
#include "ImageInfo.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "korvia/viewer/Image.h"

namespace korvia::viewer::studies::hp {

namespace p = korvia::protocols;

namespace {

// The image's attributes in the template, by field number.
constexpr const char* kFields[] = {"SOPInstanceUID",    "SeriesDescription",      "BodyPartExamined", "ViewPosition",
                                   "SeriesLaterality",  "ImageLaterality",        "PresentationIntentType",
                                   "ImageType",         "ProtocolName",           "SeriesNumber",     "ImageNumber",
                                   "EchoNumber",        "ConvolutionKernel",      "ViewCodeSequenceCodeMeaning"};
// Indices into kFields, which also number the cases of FieldValue: moving a name in the table
// without its case would put one field's value under another's name. Field numbers run from 0 to
// 13.
constexpr int kSop = 0, kEcho = 11, kFieldCount = static_cast<int>(std::size(kFields));
constexpr const char* kVectors[] = {"ImageOrientationRowPatient", "ImageOrientationColumnPatient", "ImagePositionPatient"};
constexpr const char* kAxes[] = {"X", "Y", "Z"};
// Sources from here up are coordinates, 100 + vector * 3 + axis, so 100 to 108. The base has to
// stay above the last field number, or Value could not tell the two ranges apart.
constexpr int kCoordinate = 100;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Without blanks at either end; most values have none.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
    return text;
}

// The field's value, trimmed; `scratch` holds it where it is made.
std::string_view FieldValue(const CImage& image, int field, std::string& scratch) {
    // Most results are views into the image's own strings. Two cases build their text in
    // `scratch`, so such a view ends with the next call that writes to the same buffer. Field 13
    // is taken by the default case.
    switch (field) {
        case kSop: scratch = WrittenSopUID(image); return Trimmed(scratch);
        case 1: return Trimmed(image.seriesDescription);
        case 2: return Trimmed(image.bodyPartExamined);
        case 3: return Trimmed(image.viewPosition);
        case 4: return Trimmed(image.laterality);
        case 5: return Trimmed(image.imageLaterality);
        case 6: return Trimmed(image.presentationIntentType);
        case 7: return Trimmed(image.imageType);
        case 8: return Trimmed(image.protocolName);
        case 9: return Trimmed(image.seriesNumber);
        case 10: return Trimmed(image.instanceNumber);
        case kEcho: scratch = std::to_string(image.echoNumber); return scratch;
        case 12: return Trimmed(image.convolutionKernel);
        default: return Trimmed(image.viewCodeMeaning);
    }
}

const CVector& VectorOf(const CImage& image, int vector) {
    return vector == 0 ? image.rowDirection : vector == 1 ? image.columnDirection : image.imagePosition;
}

double Axis(const CVector& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// %g with an exponent of at least three digits (1.2e-016), as the matching rules were written.
std::string FormatCoordinate(double value) {
    char text[40];
    std::size_t length = 0;
    if (std::isfinite(value)) {
        // the same text as %g, without the locale and format parsing
        length = static_cast<std::size_t>(std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr - text);
    } else {
        length = static_cast<std::size_t>(std::snprintf(text, sizeof text, "%g", value));
    }
    std::string out(text, length);
    const std::size_t e = out.find_first_of("eE");
    if (e != std::string::npos && e + 1 < out.size()) {
        // The index after the exponent's sign. For 1.2e-16 the e is at 3 and `digits` is 5; 7 - 5
        // = 2 digits are there, so one zero goes in at 5 and gives 1.2e-016. A value such as 0.5
        // has no exponent and stays as it is.
        const std::size_t digits = e + 2;
        while (out.size() - digits < 3) out.insert(digits, "0");
    }
    return out;
}

// Set only where the element already has the attribute.
void SetIfPresent(xmlNodePtr element, const char* name, std::string_view value) {
    if (xmlHasProp(element, X(name))) p::SetAttribute(element, name, value);
}

// An attribute of no namespace whose value is at most one text node: what the plan can write.
bool PlainAttribute(xmlAttrPtr attribute) {
    // An ID attribute is also registered in its document's table of IDs, which the attributes
    // linked by hand in Make are not, so it rules out a plan.
    if (attribute->type != XML_ATTRIBUTE_NODE || attribute->ns || attribute->atype == XML_ATTRIBUTE_ID) return false;
    xmlNodePtr value = attribute->children;
    return !value || (value->type == XML_TEXT_NODE && !value->next);
}

}  // namespace

std::string WrittenSopUID(const CImage& image) {
    // Frame 4 of a multi-frame instance 1.2.3 is written as 1.2.3.4. The result is not trimmed;
    // that is left to the callers.
    if (image.numberOfFrames > 1) return image.sopInstanceUID + "." + std::to_string(image.frameNumber);
    return image.sopInstanceUID;
}

void FillImageInfo(const CImage& image, xmlNodePtr root) {
    std::string scratch;
    for (int field = 0; field < kFieldCount; ++field) SetIfPresent(root, kFields[field], FieldValue(image, field, scratch));
    for (int vector = 0; vector < 3; ++vector)
        for (xmlNodePtr child = root->children; child; child = child->next) {
            // The search ends at the first child of the name, so a later one keeps the template's
            // coordinates. An element the template lacks is not created.
            if (child->type != XML_ELEMENT_NODE || !p::HasLocalName(child, kVectors[vector])) continue;
            for (int axis = 0; axis < 3; ++axis)
                SetIfPresent(child, kAxes[axis], FormatCoordinate(Axis(VectorOf(image, vector), axis)));
            break;
        }
}

// Plan reads document_, so it runs after the member initialisers. With a plan the template is not
// read again; without one Append copies it for each image, so it has to live as long as the
// writer.
ImageInfoWriter::ImageInfoWriter(xmlNodePtr imageTemplate, xmlDocPtr document)
    : document_(document), template_(imageTemplate) {
    planned_ = Plan(imageTemplate);
}

// Turns a template element into interned texts and a source per attribute. On false `out` may be
// half filled, so the plan's contents count only once planned_ is set.
bool ImageInfoWriter::PlanElement(xmlNodePtr element, int vector, Element& out) {
    if (element->type != XML_ELEMENT_NODE || element->ns || element->nsDef) return false;
    out.name = xmlDictLookup(document_->dict, element->name, -1);
    if (!out.name) return false;
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        if (!PlainAttribute(a)) return false;
        Attribute planned{xmlDictLookup(document_->dict, a->name, -1), -1, nullptr};
        if (!planned.name) return false;
        if (a->children && a->children->content && *a->children->content) {
            planned.fixed = xmlDictLookup(document_->dict, a->children->content, -1);
            if (!planned.fixed) return false;
        }
        for (int i = 0; vector < 0 && i < kFieldCount; ++i)
            if (xmlStrEqual(a->name, X(kFields[i]))) planned.source = i;
        // For the position, vector 2, an attribute Y gets 100 + 2 * 3 + 1 = 107. Coordinate
        // receives it as slot 7 and takes it apart again: 7 / 3 = 2, 7 % 3 = 1.
        for (int i = 0; vector >= 0 && i < 3; ++i)
            if (xmlStrEqual(a->name, X(kAxes[i]))) planned.source = kCoordinate + vector * 3 + i;
        out.attributes.push_back(planned);
    }
    return true;
}

bool ImageInfoWriter::Plan(xmlNodePtr imageTemplate) {
    if (!imageTemplate || !document_ || !document_->dict) return false;
    if (!PlanElement(imageTemplate, -1, root_)) return false;
    bool filled[3] = {false, false, false};
    for (xmlNodePtr child = imageTemplate->children; child; child = child->next) {
        // Even whitespace or a comment between the children gives up the plan, because children_
        // has no place for it.
        if (child->type != XML_ELEMENT_NODE || child->children) return false;
        // only the first element of each name takes the image's coordinates
        int vector = -1;
        for (int v = 0; v < 3 && vector < 0; ++v)
            if (!filled[v] && xmlStrEqual(child->name, X(kVectors[v]))) vector = v;
        if (vector >= 0) filled[vector] = true;
        Element planned;
        if (!PlanElement(child, vector, planned)) return false;
        children_.push_back(std::move(planned));
    }
    return true;
}

std::string_view ImageInfoWriter::Coordinate(const CImage& image, int slot) {
    const double value = Axis(VectorOf(image, slot / 3), slot % 3);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::string& text = lastText_[static_cast<std::size_t>(slot)];
    // The bits are compared, not the numbers: 0.0 equals -0.0 but is written differently, and a
    // NaN does not equal itself. The empty test covers the first use, when lastBits_ holds zeros
    // and a coordinate of 0.0 would seem to be formatted already.
    if (text.empty() || bits != lastBits_[static_cast<std::size_t>(slot)]) {
        text = FormatCoordinate(value);
        lastBits_[static_cast<std::size_t>(slot)] = bits;
    }
    return text;
}

// The UID comes from `sop`, so it is not made and trimmed again for each use. The view may point
// into scratch_ or lastText_ and has to be used or copied before the next call.
std::string_view ImageInfoWriter::Value(const Attribute& a, const CImage& image, std::string_view sop) {
    if (a.source < 0) return a.fixed ? std::string_view(reinterpret_cast<const char*>(a.fixed)) : std::string_view();
    if (a.source == kSop) return sop;
    if (a.source >= kCoordinate) return Coordinate(image, a.source - kCoordinate);
    return FieldValue(image, a.source, scratch_);
}

std::vector<std::string> ImageInfoWriter::RootAttributes() const {
    std::vector<std::string> names;
    for (const Attribute& a : root_.attributes) names.emplace_back(reinterpret_cast<const char*>(a.name));
    return names;
}

bool ImageInfoWriter::Same(const Element& element, const CImage& image, std::string_view sop, xmlNodePtr node) {
    // Names are compared by pointer, which works because both lie in the same document's
    // dictionary. An element whose names come from another dictionary does not match, even with
    // equal text.
    if (!node || node->type != XML_ELEMENT_NODE || node->name != element.name || node->ns || node->nsDef) return false;
    xmlAttrPtr attribute = node->properties;
    for (const Attribute& a : element.attributes) {
        // the names are the document's interned texts, as the plan's
        if (!attribute || attribute->name != a.name || !PlainAttribute(attribute)) return false;
        const xmlChar* content = attribute->children ? attribute->children->content : nullptr;
        const std::string_view want = Value(a, image, sop);
        // compared up to the wanted length and its end, without measuring the held text first
        if (want.empty() ? content && *content
                         : !content || std::memcmp(content, want.data(), want.size()) != 0 || content[want.size()] != 0)
            return false;
        attribute = attribute->next;
    }
    return !attribute;
}

bool ImageInfoWriter::Writes(const CImage& image, std::string_view sop, xmlNodePtr element) {
    // Without a plan the answer is false. Same also refuses a null node, so when the children run
    // out the loop ends before `child` is read.
    if (!planned_ || !Same(root_, image, sop, element)) return false;
    xmlNodePtr child = element->children;
    for (const Element& planned : children_) {
        if (!Same(planned, image, sop, child) || child->children) return false;
        child = child->next;
    }
    return !child;
}

xmlNodePtr ImageInfoWriter::Make(const Element& element, const CImage& image, std::string_view sop) {
    // The node takes the name's pointer without a copy. xmlFreeNode recognises strings of the
    // document's dictionary and leaves them alone.
    xmlNodePtr node = xmlNewDocNodeEatName(document_, nullptr, const_cast<xmlChar*>(element.name), nullptr);
    if (!node) return nullptr;
    xmlAttrPtr last = nullptr;
    for (const Attribute& a : element.attributes) {
        // Linked in order by hand: xmlNewProp walks the list for each and looks the name up.
        auto* attribute = static_cast<xmlAttrPtr>(xmlMalloc(sizeof(xmlAttr)));
        if (!attribute) {
            xmlFreeNode(node);
            return nullptr;
        }
        // Zeroed and linked into the node before the next step that can fail, so that xmlFreeNode
        // also releases the attributes made so far.
        std::memset(attribute, 0, sizeof(xmlAttr));
        attribute->type = XML_ATTRIBUTE_NODE;
        attribute->name = a.name;
        attribute->parent = node;
        attribute->doc = document_;
        attribute->prev = last;
        (last ? last->next : node->properties) = attribute;
        last = attribute;

        const xmlChar* interned = a.fixed;  // the template's own value (null: empty)
        std::string_view value;
        if (a.source >= 0) {
            value = Value(a, image, sop);
            if (value.empty()) continue;  // an attribute without a text node reads as ""
            // Values repeat from image to image: the document's dictionary holds each once. The
            // UIDs are each an image's own.
            interned = a.source == kSop ? nullptr
                                        : xmlDictLookup(document_->dict, X(value.data()), static_cast<int>(value.size()));
            if (!interned && a.source != kSop) {
                xmlFreeNode(node);
                return nullptr;
            }
        } else if (!interned) {
            continue;
        }
        xmlNodePtr text = nullptr;
        if (interned) {
            // Made empty and then pointed at the interned string, so that repeated values share
            // one copy. A UID goes through xmlNewDocTextLen, which copies it, as `sop` belongs to
            // the caller.
            text = xmlNewDocText(document_, nullptr);
            if (text) text->content = const_cast<xmlChar*>(interned);
        } else {
            text = xmlNewDocTextLen(document_, X(value.data()), static_cast<int>(value.size()));
        }
        if (!text) {
            xmlFreeNode(node);
            return nullptr;
        }
        text->parent = reinterpret_cast<xmlNodePtr>(attribute);
        attribute->children = attribute->last = text;
    }
    return node;
}

xmlNodePtr ImageInfoWriter::Append(const CImage& image, std::string_view sop, xmlNodePtr parent) {
    if (!planned_) {
        xmlNodePtr info = template_ ? xmlDocCopyNode(template_, document_, 1) : nullptr;
        if (!info) return nullptr;
        xmlAddChild(parent, info);
        FillImageInfo(image, info);
        return info;
    }
    // The element is complete before it is linked to `parent`: a failure on the way frees the
    // partial tree and leaves `parent` as it was.
    xmlNodePtr info = Make(root_, image, sop);
    if (!info) return nullptr;
    for (const Element& child : children_) {
        xmlNodePtr element = Make(child, image, sop);
        if (!element) {
            xmlFreeNode(info);
            return nullptr;
        }
        xmlAddChild(info, element);
    }
    return xmlAddChild(parent, info);
}

}  // namespace korvia::viewer::studies::hp
