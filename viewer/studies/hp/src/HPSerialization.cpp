#include "korvia/viewer/studies/hp/HPSerialization.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>

#include "korvia/protocols/HResult.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::studies::hp {

namespace p = korvia::protocols;

namespace {

constexpr const char* kInvalidTemplate = "The required template XML is invalid.";
constexpr const char* kNoElement = "Unable to parse a required XML element.";
constexpr const char* kNotElement = "Unable to convert XML element.";
constexpr const char* kNullVariable = "A required variable is NULL.";
constexpr const char* kNoClone = "Unable to clone a required XML node.";

[[noreturn]] void Fail(const char* message, const std::string& detail) { throw KorviaException(message, 0, detail); }

// The first element child in the protocol namespace with that local name (what "hp:Name"
// selects below a node), whatever prefix the node's document binds.
xmlNodePtr Child(xmlNodePtr node, const char* localName) {
    if (!node) return nullptr;
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (p::IsElementNamed(c, p::hp::kNamespace, localName)) return c;
    return nullptr;
}

xmlNodePtr ChildPath(xmlNodePtr node, std::initializer_list<const char*> path) {
    for (const char* name : path) node = Child(node, name);
    return node;
}

std::vector<xmlNodePtr> Children(xmlNodePtr node, const char* localName) {
    std::vector<xmlNodePtr> out;
    if (!node) return out;
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (p::IsElementNamed(c, p::hp::kNamespace, localName)) out.push_back(c);
    return out;
}

std::vector<xmlNodePtr> ElementChildren(xmlNodePtr node) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(c);
    return out;
}

// A deep copy of `node` made in the document of `parent` and appended to it; its namespaces
// resolved against the parent's, so the copy carries no declarations of its own.
xmlNodePtr CloneInto(xmlNodePtr node, xmlNodePtr parent) {
    if (!node || !parent) return nullptr;
    xmlNodePtr clone = nullptr;
    if (xmlDOMWrapCloneNode(nullptr, node->doc, node, &clone, parent->doc, parent, 1, 0) != 0 || !clone) return nullptr;
    xmlAddChild(parent, clone);
    return clone;
}

void Remove(xmlNodePtr node) {
    if (node) p::RemoveNode(node);
}

const char* YesNo(bool value) { return value ? "Y" : "N"; }

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The leading decimal digits as a number; none gives 0.
long long LeadingNumber(const std::string& text) {
    long long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        if (value > 100000000000000000LL) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A leading decimal number ("2.5abc" reads 2.5); none gives 0.
float LeadingFloat(const std::string& text) {
    const char* begin = text.c_str();
    while (*begin == ' ') ++begin;
    if (*begin == '+') ++begin;
    float value = 0;
    const auto result = std::from_chars(begin, text.c_str() + text.size(), value);
    return result.ec == std::errc() ? value : 0.0f;
}

std::string AttributeText(xmlNodePtr element, const char* name) { return p::GetAttribute(element, name).value_or(""); }

// The fewest digits that read back as the same float.
std::string FloatText(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// The orientation signs (horizontal, vertical, swap) of each rotation, without and with the
// horizontal flip; the reader applies the table and the writer inverts it.
struct Orientation {
    const char* rotation;
    int plain[3];
    int flipped[3];
};
constexpr Orientation kOrientations[] = {
    {"0", {1, 1, 1}, {-1, 1, 1}},
    {"90", {1, -1, -1}, {-1, -1, -1}},
    {"180", {-1, -1, 1}, {1, -1, 1}},
    {"270", {-1, 1, -1}, {1, 1, -1}},
};

// The image values the derived filters compare, by filter attribute.
std::string ImageValue(const CImage& image, const std::string& attribute) {
    if (attribute == "SeriesDescription") return image.seriesDescription;
    if (attribute == "SeriesNumber") return image.seriesNumber;
    if (attribute == "EchoNumber") return std::to_string(image.echoNumber);
    if (attribute == "SeriesLaterality") return image.laterality;
    if (attribute == "BodyPartExamined") return image.bodyPartExamined;
    if (attribute == "PresentationIntentType") return image.presentationIntentType;
    if (attribute == "ProtocolName") return image.protocolName;
    if (attribute == "ImageNumber") return image.instanceNumber;
    if (attribute == "ConvolutionKernel") return image.convolutionKernel;
    if (attribute == "ImageLaterality") return image.imageLaterality;
    if (attribute == "ViewPosition") return image.viewPosition;
    if (attribute == "ViewCodeSequenceCodeMeaning") return image.viewCodeMeaning;
    if (attribute == "ImageType") return image.imageType;
    return {};
}

// When a derived filter is selected.
enum class Mark { Yes, No, NoDescription, Echo, Multiframe, NoViewCode };

struct DerivedFilter {
    const char* attribute;
    Mark mark;
};

using Row = std::vector<DerivedFilter>;

const Row& FiltersOfModality(const std::string& modality) {
    using M = Mark;
    static const Row mr = {{"SeriesDescription", M::Yes},     {"SeriesNumber", M::NoDescription}, {"EchoNumber", M::Echo},
                           {"SeriesLaterality", M::No},       {"BodyPartExamined", M::No},        {"PresentationIntentType", M::No},
                           {"ProtocolName", M::No}};
    static const Row ct = {{"SeriesDescription", M::Yes}, {"SeriesNumber", M::NoDescription}, {"ImageNumber", M::No},
                           {"SeriesLaterality", M::No},   {"BodyPartExamined", M::No},        {"PresentationIntentType", M::No},
                           {"ConvolutionKernel", M::No},  {"ProtocolName", M::No}};
    static const Row cr = {{"SeriesDescription", M::Yes},         {"SeriesNumber", M::NoDescription}, {"ImageNumber", M::No},
                           {"ImageLaterality", M::No},            {"ViewPosition", M::No},
                           {"ViewCodeSequenceCodeMeaning", M::No}, {"BodyPartExamined", M::No},
                           {"PresentationIntentType", M::No}};
    static const Row dx = {{"ImageLaterality", M::Yes}, {"ViewCodeSequenceCodeMeaning", M::Yes}, {"ViewPosition", M::NoViewCode},
                           {"ImageNumber", M::No},      {"SeriesDescription", M::No},            {"SeriesNumber", M::No},
                           {"BodyPartExamined", M::No}, {"PresentationIntentType", M::No}};
    static const Row xa = {{"SeriesDescription", M::Yes},  {"SeriesNumber", M::NoDescription},
                           {"ImageNumber", M::Multiframe}, {"ImageLaterality", M::No},
                           {"ViewCodeSequenceCodeMeaning", M::No}, {"ViewPosition", M::No},
                           {"BodyPartExamined", M::No},    {"PresentationIntentType", M::No},
                           {"ProtocolName", M::No}};
    static const Row mg = {{"ImageLaterality", M::Yes},
                           {"ViewCodeSequenceCodeMeaning", M::Yes},
                           {"ViewPosition", M::NoViewCode},
                           {"PresentationIntentType", M::Yes}};
    static const Row pt = {{"SeriesDescription", M::Yes}, {"SeriesNumber", M::NoDescription}, {"BodyPartExamined", M::No},
                           {"SeriesLaterality", M::No},   {"PresentationIntentType", M::No},  {"ProtocolName", M::No}};
    static const Row nm = {{"SeriesDescription", M::Yes},  {"SeriesNumber", M::NoDescription}, {"ImageNumber", M::Multiframe},
                           {"ImageType", M::No},           {"BodyPartExamined", M::No},        {"PresentationIntentType", M::No},
                           {"ProtocolName", M::No}};
    static const Row rf = {{"SeriesDescription", M::Yes},  {"SeriesNumber", M::NoDescription}, {"ImageNumber", M::Multiframe},
                           {"BodyPartExamined", M::No},    {"PresentationIntentType", M::No},  {"ImageType", M::No},
                           {"ProtocolName", M::No}};
    static const Row us = {{"SeriesDescription", M::Yes},      {"SeriesNumber", M::NoDescription}, {"ImageNumber", M::Multiframe},
                           {"SeriesLaterality", M::No},        {"ImageLaterality", M::No},         {"BodyPartExamined", M::No},
                           {"PresentationIntentType", M::No},  {"ImageType", M::No},               {"ProtocolName", M::No}};
    static const Row sc = {{"SeriesDescription", M::Yes}, {"SeriesNumber", M::NoDescription}, {"ImageNumber", M::No},
                           {"ImageType", M::No}};
    // RT asks what RF asks.
    static const std::pair<const char*, const Row*> rows[] = {{"MR", &mr}, {"CT", &ct}, {"CR", &cr}, {"DX", &dx}, {"XA", &xa},
                                                              {"MG", &mg}, {"PT", &pt}, {"NM", &nm}, {"RF", &rf}, {"ES", &rf},
                                                              {"US", &us}, {"RT", &rf}, {"SC", &sc}, {"OT", &sc}};
    for (const auto& [name, row] : rows)
        if (modality == name) return *row;
    return sc;
}

bool IsCaptured(int kind) {
    return kind == CSeriesNode::SERIES_DICOM || kind == CSeriesNode::SERIES_ECHO || kind == CSeriesNode::SERIES_SINGLEFRAME ||
           kind == CSeriesNode::SERIES_MULTIFRAME || kind == CSeriesNode::SERIES_DISPLAY_SET;
}

// The readers' guard: the viewer's exceptions pass, a DOM failure and anything else become the
// reader's own.
template <typename F>
void Guarded(const char* comMessage, const char* comWhere, const char* otherWhere, F&& f) {
    try {
        f();
    } catch (const KorviaException&) {
        throw;
    } catch (const p::ComError& e) {
        throw KorviaException(comMessage, 0, std::string(comWhere) + " --> " + e.what());
    } catch (...) {
        throw KorviaException("Unknown Error", 0, std::string(otherWhere) + " --> caught an unknown exception");
    }
}

}  // namespace

// ---- a matched protocol's display sets ----------------------------------------------------------

namespace {

constexpr unsigned kTextDisplaySetFailed = 238, kTextAddImageFailed = 237;

// The element's text without a copy when it is one text node (the engine writes it so).
std::string_view ElementText(xmlNodePtr element, std::string& scratch) {
    xmlNodePtr text = element->children;
    if (text && !text->next && text->type == XML_TEXT_NODE && text->content)
        return reinterpret_cast<const char*>(text->content);
    scratch = p::NodeText(element);
    return scratch;
}

}  // namespace

void ImagesBySop::clear() {
    slots_.clear();
    count_ = 0;
}

void ImagesBySop::Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.clear();
    slots_.resize(std::max<std::size_t>(1024, old.size() * 2));
    const std::size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
        if (!slot.used) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].used) i = (i + 1) & mask;
        slots_[i] = std::move(slot);
    }
}

bool ImagesBySop::emplace(std::string uid, StoredImage image) {
    const std::size_t hash = std::hash<std::string_view>{}(uid);
    return Insert(hash, std::move(uid), image);
}

void ImagesBySop::merge(ImagesBySop&& other) {
    if (count_ == 0) {
        std::swap(slots_, other.slots_);
        std::swap(count_, other.count_);
    } else {
        for (Slot& slot : other.slots_)
            if (slot.used) Insert(slot.hash, std::move(slot.key), slot.value);
    }
    other.clear();
}

bool ImagesBySop::Insert(std::size_t hash, std::string uid, StoredImage image) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (; slots_[i].used; i = (i + 1) & mask)
        if (slots_[i].hash == hash && slots_[i].key == uid) return false;
    slots_[i] = Slot{hash, true, std::move(uid), image};
    ++count_;
    return true;
}

const StoredImage* ImagesBySop::find(std::string_view uid) const {
    if (slots_.empty()) return nullptr;
    const std::size_t hash = std::hash<std::string_view>{}(uid), mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].used; i = (i + 1) & mask)
        if (slots_[i].hash == hash && slots_[i].key == uid) return &slots_[i].value;
    return nullptr;
}

std::string HPSerialization::FormatGUID(const p::Guid& g) {
    char text[64];
    std::snprintf(text, sizeof text, "%x-%x-%x-%x%x-%x%x%x%x%x%x", g.data1, g.data2, g.data3, g.data4[0], g.data4[1],
                  g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

std::string HPSerialization::CreateGUID() { return FormatGUID(p::NewGuid()); }

bool HPSerialization::AddDisplaySetSeries(xmlNodePtr displaySet, int groupIndex, int /*screenIndex*/, int displaySetIndex,
                                          DisplaySetSeries*& out) {
    out = nullptr;
    const std::string where = "HPSerialization::AddDisplaySetSeries --> ";
    const std::string description = AttributeText(displaySet, "Description");
    const std::string number = AttributeText(displaySet, "ImageSetNumber");
    if (number.empty()) throw KorviaException(kTextDisplaySetFailed, where + "ImageSetNumber is empty");
    if (LeadingNumber(number) < 1) throw KorviaException(kTextDisplaySetFailed, where + "ImageSetNumber is out of bounds");
    // the number as written: "01" is not the image set "1"
    auto entry = std::find_if(imageSetTable_.begin(), imageSetTable_.end(),
                              [&](const SelectedImageSet& set) { return set.imageSetNumber == number; });
    if (entry == imageSetTable_.end()) return false;
    CStudyNode* study = matchedTree_ ? matchedTree_->FindStudy(entry->studyUID) : nullptr;
    if (!study)
        throw KorviaException(kTextDisplaySetFailed, where + "mpDoc->GetTree()->GetStudy(strStudyUID.c_str()) is NULL");
    std::unique_ptr<CSeriesNode> made(study->CreateNewSeries(CSeriesNode::SERIES_DISPLAY_SET, CreateGUID()));
    auto* series = dynamic_cast<DisplaySetSeries*>(made.get());
    if (!series)
        throw KorviaException(kTextDisplaySetFailed,
                              where + "pStudy->CreateNewSeries(CSeriesNode::SERIES_DISPLAY_SET, CreateGUID().c_str()) is NULL");
    series->SetDisplaySetNumber(std::to_string(displaySetIndex + 1));
    series->SetImageSetNumber(number);
    series->SetDescription(description);
    series->SetDisplaySetFlag(residual_ ? 1 : 0);
    series->SetLayoutNumber(std::to_string(groupIndex + 1));
    for (xmlNodePtr filter : Children(Child(displaySet, "FilterOperationsSequence"), "FilterOperation"))
        if (!series->AddFilter(AttributeText(filter, "Attribute"), AttributeText(filter, "Operator"),
                               AttributeText(filter, "Value"), AttributeText(filter, "ValueNumber")))
            throw KorviaException(kTextDisplaySetFailed, where + "DisplaySetSeries::AddFilter(...) failed");
    if (!study->AddSeries(series)) throw KorviaException(kTextDisplaySetFailed, where + "pStudy->AddSeries(pSeries) returned NULL.");
    made.release();
    out = series;
    return true;
}

void HPSerialization::FillDisplaySetSeries(xmlNodePtr displaySet, DisplaySetSeries& series, CSeriesSettings& viewport) {
    const std::string where = "HPSerialization::FillDisplaySetSeries --> ";
    xmlNodePtr matching = Child(displaySet, "MatchingImages");
    if (!matching)
        throw KorviaException(kTextDisplaySetFailed,
                              where + "spXMLDisplaySet->selectSingleNode(_T(\"hp:MatchingImages\")) returned NULL");
    DeserializeMatchingImages(matching, series);
    if (xmlNodePtr intent = Child(displaySet, "PresentationIntent")) DeserializePresentationIntent(intent, viewport);
    // the viewport's look as the series' current settings, under their own UID
    CSeriesSettings* current = series.GetCurrentSeriesSettings();
    if (!current || current == &viewport) return;
    const std::string uid = current->GetUID();
    CSeriesNode* owner = current->series;
    current->CopyFrom(viewport);
    current->SetUID(uid);
    current->series = owner;
}

void HPSerialization::DeserializeMatchingImages(xmlNodePtr matching, DisplaySetSeries& series) {
    CStudyNode* study = series.GetParent();
    std::string scratch;
    for (xmlNodePtr child = matching ? matching->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const std::string_view uid = ElementText(child, scratch);
        if (uid.empty()) continue;
        CImage* image = nullptr;
        if (matchedImages_)
            if (const StoredImage* found = matchedImages_->find(uid); found && found->series && found->series->GetParent() == study)
                image = found->image;
        std::string key(uid);
        // an image of this study's stored series the index did not name (or named in another study)
        if (!image && study) image = study->FindImage(key);
        if (!image) continue;  // not in the study: left out without a word
        try {
            series.AddFoundImage(key, image);
        } catch (const KorviaException& e) {
            throw KorviaException(kTextAddImageFailed, "HPSerialization::DeserializeMatchingImages --> " + e.GetDetail());
        }
    }
}

// ---- the layout ---------------------------------------------------------------------------------

void HPSerialization::SerializePG(xmlNodePtr groupElement, view::PresentationGroup& group, CStudyNode* primary) {
    if (!primary) Fail("The primary study is not defined.", "HPSerialization::SerializePG --> pPrimaryStudy == NULL");
    primary_ = primary;
    if (!groupElement) Fail(kInvalidTemplate, "HPSerialization::SerializePG --> spPresentationGroup == NULL");
    xmlNodePtr screens = Child(groupElement, "ScreenSequence");
    if (!screens)
        Fail(kNoElement,
             "HPSerialization::SerializePG --> spPresentationGroup->selectSingleNode(_T(\"hp:ScreenSequence\")) == NULL");
    xmlNodePtr example = Child(screens, "Screen");
    if (!example)
        Fail(kNoElement, "HPSerialization::SerializePG --> spscreensequence->selectSingleNode(_T(\"hp:Screen\")) == NULL");
    if (!p::IsElement(groupElement)) Fail(kNotElement, "HPSerialization::SerializePG --> spPG == NULL");
    p::SetAttribute(groupElement, "Description", "Layout 1");
    for (int i = 0; i < group.GetScreenCount(); ++i) {
        view::Screen* screen = group.GetScreen(i);
        if (!screen) Fail(kNullVariable, "HPSerialization::SerializePG --> pscreen == NULL");
        xmlNodePtr clone = CloneInto(example, screens);
        if (!clone) Fail(kNoClone, "HPSerialization::SerializePG --> spscreentemplate->cloneNode(VARIANT_TRUE) == NULL");
        p::SetAttribute(clone, "Rows", std::to_string(screen->GetRows()));
        p::SetAttribute(clone, "Columns", std::to_string(screen->GetColumns()));
        SerializeScreen(clone, *screen);
    }
    Remove(example);
}

void HPSerialization::SerializeScreen(xmlNodePtr screenElement, view::Screen& screen) {
    if (!screenElement) Fail(kInvalidTemplate, "HPSerialization::SerializeScreen --> spScreen == NULL");
    xmlNodePtr sets = Child(screenElement, "DisplaySetSequence");
    if (!sets)
        Fail(kNoElement,
             "HPSerialization::SerializeScreen --> spScreen->selectSingleNode(_T(\"hp:DisplaySetSequence\")) == NULL");
    xmlNodePtr example = Child(sets, "ChoiceDisplaySet");
    if (!example)
        Fail(kNoElement,
             "HPSerialization::SerializeScreen --> spdisplaysetsequence->selectSingleNode(_T(\"hp:ChoiceDisplaySet\")) == NULL");
    for (int r = 0; r < screen.GetRows(); ++r)
        for (int c = 0; c < screen.GetColumns(); ++c) {
            view::Viewport* viewport = screen.GetViewport(r, c);
            if (!viewport) Fail(kNullVariable, "HPSerialization::SerializeScreen --> pviewport == NULL");
            xmlNodePtr clone = CloneInto(example, sets);
            if (!clone)
                Fail(kNoClone, "HPSerialization::SerializeScreen --> spdisplaysettemplate->cloneNode(VARIANT_TRUE) == NULL");
            SerializeViewport(clone, viewport->settingsInUse);
        }
    Remove(example);
}

void HPSerialization::SerializeViewport(xmlNodePtr choice, CSeriesSettings* settings) {
    if (!choice) Fail(kInvalidTemplate, "HPSerialization::SerializeViewport --> spChoiceDisplaySet == NULL");
    xmlNodePtr set = Child(choice, "DisplaySet");
    if (!set)
        Fail(kNoElement,
             "HPSerialization::SerializeViewport --> spChoiceDisplaySet->selectSingleNode(_T(\"hp:DisplaySet\")) == NULL");
    if (!settings) {
        Remove(set);
        return;
    }
    CSeriesNode* series = settings->series;
    if (!series) Fail(kNullVariable, "HPSerialization::SerializeViewport --> pseriesnode == NULL");
    if (!IsCaptured(series->GetSeriesType()) || series->GetImageCount() < 1) {
        Remove(set);
        return;
    }
    xmlNodePtr filters = Child(set, "FilterOperationsSequence");
    if (!filters)
        Fail(kNoElement, "HPSerialization::SerializeViewport --> "
                         "spdisplayset->selectSingleNode(_T(\"hp:FilterOperationsSequence\")) == NULL");
    xmlNodePtr intent = Child(set, "PresentationIntent");
    if (!intent)
        Fail(kNoElement,
             "HPSerialization::SerializeViewport --> spdisplayset->selectSingleNode(_T(\"hp:PresentationIntent\")) == NULL");
    xmlNodePtr box = Child(intent, "ImageBoxDimensions");
    if (!box)
        Fail(kNoElement, "HPSerialization::SerializeViewport --> "
                         "sppresentationintent->selectSingleNode(_T(\"hp:ImageBoxDimensions\")) == NULL");
    Remove(Child(choice, "BlankDisplaySet"));
    p::SetAttribute(box, "Rows", std::to_string(settings->tileRows));
    p::SetAttribute(box, "Columns", std::to_string(settings->tileColumns));
    const std::string description = series->GetDisplaySetName();

    std::string number;
    if (auto* displaySet = dynamic_cast<DisplaySetSeries*>(series)) {
        // a display set of an applied protocol keeps its image set, as the protocol wrote it
        number = displaySet->GetDisplaySetFlag() != 0 ? "1" : displaySet->GetImageSetNumber();
    } else {
        auto found = studyIndex_.find(series->GetParent());
        if (found == studyIndex_.end()) Fail("Unable to find image set index.", "HPSerialization::SerializeViewport.");
        IS::ImageSet copy = prepared_[static_cast<std::size_t>(found->second)];
        number = std::to_string(FindOrAddImageSet(copy));
    }
    p::SetAttribute(set, "ImageSetNumber", number);
    p::SetAttribute(set, "Description", description);
    p::SetAttribute(set, "StudyInstanceUID", series->GetParent() ? series->GetParent()->GetStudyUID() : std::string());
    SerializeFilters(filters, *settings);
    SerializePresentationIntent(intent, *settings);
}

unsigned HPSerialization::FindOrAddImageSet(IS::ImageSet& set) {
    if (!imageSets_.empty()) set.timeBased.abstractPriorValue = Upper(set.timeBased.abstractPriorValue);
    const std::string modality = Upper(set.GetAttibuteValue("Modality"));
    const std::string description = Upper(set.GetAttibuteValue("StudyDescription"));
    for (IS::ImageSet& listed : imageSets_) {
        listed.timeBased.abstractPriorValue = Upper(listed.timeBased.abstractPriorValue);
        if (listed.timeBased.abstractPriorValue != set.timeBased.abstractPriorValue) continue;
        if (Upper(listed.GetAttibuteValue("Modality")) != modality) continue;
        if (Upper(listed.GetAttibuteValue("StudyDescription")) != description) continue;
        return listed.GetImageSetNumber();
    }
    unsigned largest = 1;
    bool oneTaken = false;
    unsigned primaryNumber = 0;
    for (const IS::ImageSet& listed : imageSets_) {
        largest = std::max(largest, listed.GetImageSetNumber());
        oneTaken = oneTaken || listed.GetImageSetNumber() == 1;
        if (!primaryNumber && listed.IsPrimaryImageSet()) primaryNumber = listed.GetImageSetNumber();
    }
    unsigned number = largest + 1;
    if (set.IsPrimaryImageSet()) {
        // The protocol has one primary image set: a further primary entry shares its number (and
        // is written as a further definition of it). Number 1 only when no image set holds it,
        // else the written protocol would number two image sets 1.
        if (primaryNumber) number = primaryNumber;
        else if (!oneTaken) number = 1;
    }
    set.SetImageSetNumber(number);
    imageSets_.push_back(set);
    return number;
}

// ---- filters and look -------------------------------------------------------------------------

void HPSerialization::SerializeFilters(xmlNodePtr sequence, CSeriesSettings& settings) {
    if (!sequence) Fail(kInvalidTemplate, "HPSerialization::SerializeFilters --> spFilterSequence == NULL");
    CSeriesNode* series = settings.series;
    if (!series) Fail(kNullVariable, "HPSerialization::SerializeFilters --> pseriesnode == NULL");
    if (!IsCaptured(series->GetSeriesType()) || series->GetImageCount() < 1)
        Fail("Invalid series type or not enough images.",
             "HPSerialization::SerializeFilters --> series type (ntype) is invalid or pseriesnode->GetNumImages() < 1");
    xmlNodePtr example = Child(sequence, "FilterOperation");
    if (!example)
        Fail(kNoElement,
             "HPSerialization::SerializeFilters --> spFilterSequence->selectSingleNode(_T(\"hp:FilterOperation\")) == NULL");
    auto* displaySet = dynamic_cast<DisplaySetSeries*>(series);
    if (displaySet && displaySet->GetDisplaySetFlag() == 0) {
        for (const DisplaySetSeries::Filter* f = displaySet->FirstFilter(); f; f = displaySet->NextFilter()) {
            xmlNodePtr clone = CloneInto(example, sequence);
            if (!clone)
                Fail(kNoClone, "HPSerialization::SerializeFilters --> spfiltertemplate->cloneNode(VARIANT_TRUE) == NULL");
            p::SetAttribute(clone, "Selected", "Y");
            p::SetAttribute(clone, "Attribute", f->attribute);
            p::SetAttribute(clone, "Operator", f->op);
            p::SetAttribute(clone, "Value", f->value);
            if (!f->valueNumber.empty()) p::SetAttribute(clone, "ValueNumber", std::to_string(LeadingNumber(f->valueNumber)));
        }
    } else {
        int index = settings.currentImage;
        if (index < 0 || index >= series->GetImageCount()) index = 0;
        CImage* image = series->GetImage(index);
        if (!image) Fail(kNullVariable, "HPSerialization::SerializeFilters --> pimage == NULL");
        const int kind = series->GetSeriesType();
        for (const DerivedFilter& f : FiltersOfModality(image->modality)) {
            bool selected = false;
            switch (f.mark) {
            case Mark::Yes: selected = true; break;
            case Mark::No: selected = false; break;
            case Mark::NoDescription: selected = image->seriesDescription.empty(); break;
            case Mark::Echo: selected = kind == CSeriesNode::SERIES_ECHO; break;
            case Mark::Multiframe: selected = kind == CSeriesNode::SERIES_MULTIFRAME; break;
            case Mark::NoViewCode: selected = image->viewCodeMeaning.empty(); break;
            }
            AppendFilter(example, f.attribute, ImageValue(*image, f.attribute), selected, "EQUALS");
        }
    }
    Remove(example);
}

bool HPSerialization::AppendFilter(xmlNodePtr example, const std::string& attribute, const std::string& value, bool selected,
                                   const std::string& op) {
    if (!example) Fail(kInvalidTemplate, "HPSerialization::AppendFilter --> spFilterTemplate == NULL");
    if (attribute.empty() || value.empty() || op.empty()) return false;
    if (!example->parent)
        Fail("The parent XML node is invalid.", "HPSerialization::AppendFilter --> spFilterTemplate->GetparentNode() == NULL");
    xmlNodePtr clone = CloneInto(example, example->parent);
    if (!clone) Fail(kNoClone, "HPSerialization::AppendFilter --> spFilterTemplate->cloneNode(VARIANT_TRUE) == NULL");
    p::SetAttribute(clone, "Attribute", attribute);
    p::SetAttribute(clone, "Operator", op);
    p::SetAttribute(clone, "Value", value);
    p::SetAttribute(clone, "Selected", YesNo(selected));
    return true;
}

void HPSerialization::SerializePresentationIntent(xmlNodePtr intent, const CSeriesSettings& s) {
    if (!intent) Fail(kInvalidTemplate, "HPSerialization::SerializePresentationIntent --> spPresentationIntent == NULL.");
    if (!p::IsElement(intent))
        Fail(kNotElement, "HPSerialization::SerializePresentationIntent --> sppresentationintent == NULL.");
    p::SetAttribute(intent, "Invert", YesNo(s.invertedDisplay != 0));
    p::SetAttribute(intent, "Shutter", YesNo(s.view.showShutters != 0));
    p::SetAttribute(intent, "ShowPatientDemographicsFlag", YesNo(s.overlayTextMode > 0));
    p::SetAttribute(intent, "Zoom", s.zoomMode == 1 ? std::string("PIXEL_FOR_PIXEL") : FloatText(s.zoom));
    const char* rotation = "";
    bool flipped = false;
    for (const Orientation& o : kOrientations) {
        const int signs[3] = {s.flipX, s.flipY, s.rotation};
        if (std::equal(signs, signs + 3, o.plain)) rotation = o.rotation;
        if (std::equal(signs, signs + 3, o.flipped)) rotation = o.rotation, flipped = true;
    }
    p::SetAttribute(intent, "FlipHorizontal", YesNo(flipped));
    p::SetAttribute(intent, "Rotation", rotation);
    if (xmlNodePtr orientation = Child(intent, "DisplaySetPatientOrientation")) {
        p::SetAttribute(orientation, "RightEdge", s.view.wantedRowLabel);
        p::SetAttribute(orientation, "BottomEdge", s.view.wantedColumnLabel);
    }
    std::string curve;
    bool isData = false;
    if (view::SeriesView::ParsePresetLabel(s.text1, curve, isData)) {
        if (xmlNodePtr lut = Child(intent, "LUTInformation")) {
            xmlNodePtr named = Child(lut, isData ? "DataLUT" : "WindowLUT");
            if (named) p::SetAttribute(named, "LUTName", curve);
            Remove(Child(lut, isData ? "WindowLUT" : "DataLUT"));
        }
    } else {
        p::SetAttribute(intent, "WindowWidth", std::to_string(static_cast<long long>(s.windowWidth)));
        p::SetAttribute(intent, "WindowCenter", std::to_string(static_cast<long long>(s.windowCentre)));
    }
}

bool HPSerialization::GetBooleanXMLAttribute(xmlNodePtr element, const char* name, bool byDefault) {
    auto value = p::GetAttribute(element, name);
    if (!value) return byDefault;
    if (*value == "Y") return true;
    if (*value == "N") return false;
    throw KorviaException(263, "HPSerialization::GetBooleanXMLAttribute");
}

void HPSerialization::DeserializePresentationIntent(xmlNodePtr intent, CSeriesSettings& s) {
    auto width = p::GetAttribute(intent, "WindowWidth"), centre = p::GetAttribute(intent, "WindowCenter");
    const bool demographics = GetBooleanXMLAttribute(intent, "ShowPatientDemographicsFlag", true);
    (void)GetBooleanXMLAttribute(intent, "ShowAcquisitionTechniquesFlag", true);
    const bool flipped = GetBooleanXMLAttribute(intent, "FlipHorizontal", false);
    const std::string rotation = AttributeText(intent, "Rotation");
    auto zoom = p::GetAttribute(intent, "Zoom");
    const bool shutter = GetBooleanXMLAttribute(intent, "Shutter", true);
    const bool invert = GetBooleanXMLAttribute(intent, "Invert", false);

    if (width && centre && !width->empty() && !centre->empty()) {
        s.windowWidth = LeadingFloat(*width);
        s.windowCentre = LeadingFloat(*centre);
        s.defaultWindowLevel = 0;
    }
    if (zoom) {
        if (*zoom == "PIXEL_FOR_PIXEL") s.zoomMode = 1;
        else s.zoom = LeadingFloat(*zoom);
    }
    s.view.showShutters = shutter ? 1 : 0;
    s.overlayTextMode = demographics ? 1 : 0;
    s.invertedDisplay = invert ? 1 : 0;
    const std::string turn = rotation.empty() ? "0" : rotation;
    for (const Orientation& o : kOrientations)
        if (turn == o.rotation) {
            const int* signs = flipped ? o.flipped : o.plain;
            s.flipX = signs[0], s.flipY = signs[1], s.rotation = signs[2];
        }
    xmlNodePtr orientation = Child(intent, "DisplaySetPatientOrientation");
    s.view.wantedRowLabel = AttributeText(orientation, "RightEdge");
    s.view.wantedColumnLabel = AttributeText(orientation, "BottomEdge");
    if (xmlNodePtr box = Child(intent, "ImageBoxDimensions")) {
        if (auto rows = p::GetAttribute(box, "Rows")) s.tileRows = static_cast<int>(LeadingNumber(*rows));
        if (auto columns = p::GetAttribute(box, "Columns")) s.tileColumns = static_cast<int>(LeadingNumber(*columns));
    }
    if (xmlNodePtr lut = Child(intent, "LUTInformation")) {
        xmlNodePtr data = Child(lut, "DataLUT");
        xmlNodePtr named = data ? data : Child(lut, "WindowLUT");
        if (!named) throw p::ComError(p::E_POINTER, "hp:LUTInformation holds neither hp:DataLUT nor hp:WindowLUT");
        s.text1 = view::SeriesView::FormatPresetLabel(AttributeText(named, "LUTName"), data != nullptr);
    }
}

// ---- image sets and definitions -----------------------------------------------------------------

void HPSerialization::FillImageSets(xmlNodePtr definitions, xmlNodePtr imageSets) {
    imageSets_.clear();
    if (!imageSets) return;
    try {
        for (xmlNodePtr child : ElementChildren(imageSets)) FillImageSet(definitions, child);
        imageSets_.sort([](const IS::ImageSet& a, const IS::ImageSet& b) { return a < b; });  // stable
    } catch (...) {
        imageSets_.clear();
        throw;
    }
}

void HPSerialization::FillImageSet(xmlNodePtr definitions, xmlNodePtr child) {
    Guarded("COM error", "HPWizPgPage::FillImageSet", "HPSerialization::FillImageSet", [&] {
        if (p::HasLocalName(child, "PrimaryImageSet")) {
            IS::ImageSet base;
            base.kind = 1;
            const std::vector<xmlNodePtr> timeBased = Children(Child(child, "TimeBasedImageSetsSequence"), "TimeBasedImageSet");
            if (timeBased.size() > 1)
                Fail("Invalid XML node", "HPSerialization::FillImageSet --> There are more than one primary image set");
            FillTimeBasedImageSet(base.timeBased, timeBased.empty() ? nullptr : timeBased.front());
            for (xmlNodePtr definition : ElementChildren(definitions)) {
                IS::ImageSet set;
                set.kind = 1;
                set.Copy(base, true);
                FillDefinition(set.selectors, definition);
                if (!set.selectors.empty()) imageSets_.push_back(std::move(set));
            }
            return;
        }
        IS::ImageSet base;
        FillImageSetSelector(base.selectors, Children(Child(child, "ImageSetSelectorSequence"), "ImageSetSelector"));
        for (xmlNodePtr element : Children(Child(child, "TimeBasedImageSetsSequence"), "TimeBasedImageSet")) {
            IS::ImageSet set;
            set.Copy(base, true);
            FillTimeBasedImageSet(set.timeBased, element);
            if (set.GetImageSetNumber() != 0) imageSets_.push_back(std::move(set));
        }
    });
}

void HPSerialization::FillTimeBasedImageSet(IS::TimeBasedImageSet& timeBased, xmlNodePtr element) {
    Guarded("COM Error", "HPWizPgPage::FillTimeBasedImageSet", "HPSerialization::FillTimeBasedImageSet", [&] {
        if (!element) throw p::ComError(p::E_POINTER, "the time-based image set is missing");
        if (!p::IsElement(element))
            Fail("Invalid XML Node", "HPSerialization::FillTimeBasedImageSet --> spTBIS->GetnodeType() != NODE_ELEMENT");
        if (auto v = p::GetAttribute(element, "Number")) timeBased.number = static_cast<unsigned>(LeadingNumber(*v));
        if (auto v = p::GetAttribute(element, "Category")) timeBased.category = *v;
        if (auto v = p::GetAttribute(element, "AbstractPriorValue")) timeBased.abstractPriorValue = *v;
        if (auto v = p::GetAttribute(element, "Label")) timeBased.label = *v;
    });
}

void HPSerialization::FillImageSetSelector(std::list<IS::ImageSetSelector>& selectors, const std::vector<xmlNodePtr>& nodes) {
    Guarded("COM Error", "HPSerialization::FillImageSetSelector", "HPSerialization::FillImageSetSelector", [&] {
        for (xmlNodePtr node : nodes) {
            IS::ImageSetSelector s;
            if (!p::IsElement(node))
                Fail("Invalid XML Node", "HPSerialization::FillImageSetSelector --> spISS->GetnodeType() != NODE_ELEMENT");
            if (auto v = p::GetAttribute(node, "UsageFlag")) s.usageFlag = *v;
            if (auto v = p::GetAttribute(node, "Attribute")) s.attribute = *v;
            if (auto v = p::GetAttribute(node, "Value")) s.value = *v;
            if (auto v = p::GetAttribute(node, "ValueNumber")) s.valueNumber = static_cast<int>(LeadingNumber(*v));
            if (auto v = p::GetAttribute(node, "Operator")) s.op = *v;
            if (auto v = p::GetAttribute(node, "Separator")) s.separator = *v;
            selectors.push_back(std::move(s));
        }
    });
}

void HPSerialization::FillDefinition(std::list<IS::ImageSetSelector>& selectors, xmlNodePtr definition) {
    IS::ImageSetSelector s;
    for (const char* name : {"Modality", "StudyDescription", "Laterality"}) {
        const std::string value = AttributeText(definition, name);
        if (value.empty()) continue;
        s.attribute = name;
        s.value = value;
        selectors.push_back(s);
    }
    const std::string meaning = AttributeText(Child(definition, "AnatomicRegion"), "CodeMeaning");
    if (!meaning.empty()) {
        s.attribute = "CodeMeaning";
        s.value = meaning;
        selectors.push_back(s);
    }
}

void HPSerialization::SerializeImageSets(p::XmlDocument* templateCopy, xmlNodePtr definitions, xmlNodePtr imageSets) {
    try {
        p::RemoveChildren(definitions);
        p::RemoveChildren(imageSets);
        xmlNodePtr protocol = templateCopy ? templateCopy->Root() : nullptr;
        xmlNodePtr definitionExample = ChildPath(protocol, {"DefinitionSequence", "Definition"});
        if (!definitionExample)
            Fail("Unable to load HP defintion template.", "HPSerialization::SerializeImageSets( --> NULL == spDefTemplate");
        xmlNodePtr setExample = ChildPath(protocol, {"ImageSetsSequence", "ImageSet"});
        if (!setExample)
            Fail("Unable to load HP image set template.", "HPSerialization::SerializeImageSets( --> NULL == spImageSetTemplate");
        bool primaryWritten = false;
        for (const IS::ImageSet& set : imageSets_) {
            if (set.IsPrimaryImageSet()) {
                xmlNodePtr definition = CloneInto(definitionExample, definitions);
                if (!p::IsElement(definition))
                    Fail(kNotElement, "HPSerialization::SerializeImageSets --> spDefElem == NULL");
                for (const IS::ImageSetSelector& s : set.selectors) {
                    if (s.attribute == "CodeMeaning") {
                        xmlNodePtr region = Child(definition, "AnatomicRegion");
                        if (!region)
                            Fail("Unable to get anatomic region template.",
                                 "HPSerialization::SerializeImageSets --> spDefTemplateCloneAnatomicRegionCodeMeaning == NULL");
                        p::SetAttribute(region, "CodeMeaning", s.value);
                    } else if (!s.attribute.empty()) {
                        p::SetAttribute(definition, s.attribute.c_str(), s.value);
                    }
                }
                if (primaryWritten) continue;
                xmlNodePtr primaryExample = ChildPath(protocol, {"ImageSetsSequence", "PrimaryImageSet"});
                if (!primaryExample)
                    Fail("Unable to load HP primary imageset template.",
                         "HPSerialization::SerializeImageSets( --> NULL == spPrimaryImageSetTemplate");
                xmlNodePtr primary = CloneInto(primaryExample, imageSets);
                xmlNodePtr timeBased = ChildPath(primary, {"TimeBasedImageSetsSequence", "TimeBasedImageSet"});
                if (!timeBased)
                    Fail("Unable to get primary time based image set template.",
                         "HPSerialization::SerializeImageSets --> spTimeBasedImageSet == NULL");
                // The protocol's own number and kind, so that its display sets still name it.
                p::SetAttribute(timeBased, "Number", std::to_string(set.timeBased.number));
                p::SetAttribute(timeBased, "Category", set.timeBased.category);
                p::SetAttribute(timeBased, "AbstractPriorValue", set.timeBased.abstractPriorValue);
                p::SetAttribute(timeBased, "Label", set.timeBased.label);
                primaryWritten = true;
                continue;
            }
            if (set.GetImageSetNumber() == 0) continue;
            xmlNodePtr copy = CloneInto(setExample, imageSets);
            xmlNodePtr selectors = Child(copy, "ImageSetSelectorSequence");
            if (!selectors)
                Fail("Unable to load image set selector sequence template.",
                     "HPSerialization::SerializeImageSets( --> NULL == spImageSetSelectorSeq");
            xmlNodePtr selectorExample = Child(selectors, "ImageSetSelector");
            if (!selectorExample)
                Fail("Unable to load image set selector template.",
                     "HPSerialization::SerializeImageSets( --> NULL == spImageSetSelectorTemplate");
            for (const IS::ImageSetSelector& s : set.selectors) {
                xmlNodePtr selector = CloneInto(selectorExample, selectors);
                if (!p::IsElement(selector))
                    Fail(kNotElement, "HPSerialization::SerializeImageSets --> spImageSetSelectorEle == NULL");
                p::SetAttribute(selector, "UsageFlag", s.usageFlag);
                p::SetAttribute(selector, "Attribute", s.attribute);
                p::SetAttribute(selector, "Value", s.value);
                if (s.valueNumber > 0) p::SetAttribute(selector, "ValueNumber", std::to_string(s.valueNumber));
                else p::RemoveAttribute(selector, "ValueNumber");
                // what the protocol's selector said of its operator and separator goes back with it
                if (!s.op.empty()) p::SetAttribute(selector, "Operator", s.op);
                if (!s.separator.empty()) p::SetAttribute(selector, "Separator", s.separator);
            }
            Remove(selectorExample);
            xmlNodePtr timeBased = ChildPath(copy, {"TimeBasedImageSetsSequence", "TimeBasedImageSet"});
            if (!timeBased)
                Fail("Unable to load time based image set template.",
                     "HPSerialization::SerializeImageSets( --> NULL == spImageSetTimeBasedImageSet");
            p::SetAttribute(timeBased, "Number", std::to_string(set.timeBased.number));
            p::SetAttribute(timeBased, "Category", set.timeBased.category);
            p::SetAttribute(timeBased, "AbstractPriorValue", set.timeBased.abstractPriorValue);
            p::SetAttribute(timeBased, "Label", set.timeBased.label);
        }
    } catch (const p::ComError& e) {
        throw KorviaException("SerializeImageSets", 0, std::string("HPSerialization::SerializeImageSets --> ") + e.what());
    }
}

void HPSerialization::PrepareImageSets() {
    prepared_.clear();
    studyIndex_.clear();
    if (!tree_) Fail("Empty object!", "HPSerialization::PrepareImageSets --> mpDoc == NULL");
    std::unique_lock<std::recursive_mutex> hold;
    if (lock_) hold = std::unique_lock<std::recursive_mutex>(*lock_);
    if (!primary_) Fail("No primary study!", "pPrimaryStudy == NULL");
    const std::string patientID = primary_->GetPatientID();
    std::vector<CStudyNode*> studies;
    for (int pi = 0; pi < tree_->GetPatientCount(); ++pi) {
        CPatientNode* patient = tree_->GetPatient(pi);
        if (!patient || patient->GetPatientID() != patientID) continue;
        for (int si = 0; si < patient->GetStudyCount(); ++si)
            if (CStudyNode* study = patient->GetStudy(si)) studies.push_back(study);
    }
    std::stable_sort(studies.begin(), studies.end(), [](const CStudyNode* a, const CStudyNode* b) {
        const long long da = LeadingNumber(a->GetStudyDate()), db = LeadingNumber(b->GetStudyDate());
        if (da != db) return da > db;
        return LeadingNumber(a->GetStudyTime()) > LeadingNumber(b->GetStudyTime());
    });
    static const char* const kPriors[] = {"FIRST_PRIOR", "SECOND_PRIOR", "THIRD_PRIOR"};
    int priors = 0;
    for (CStudyNode* study : studies) {
        IS::ImageSet set;
        std::string value;
        if (study == primary_) {
            set.kind = 1;
            value = "PRIMARY";
            priors = 1;
        } else if (priors == 0) {
            value = "CURRENT";
        } else {
            value = kPriors[std::min(priors, 3) - 1];
            ++priors;
        }
        const std::string modality = study->GetModality().empty() ? study->GetRecordModality() : study->GetModality();
        const std::string description = study->GetStudyDescription();
        if (!modality.empty()) set.SetImageSetSelector("Modality", modality, "");
        if (!description.empty()) set.SetImageSetSelector("StudyDescription", description, "");
        set.timeBased.category = "ABSTRACT_PRIOR";
        set.timeBased.abstractPriorValue = value;
        set.timeBased.label = value + " " + description;
        set.timeBased.number = 0;
        studyIndex_[study] = static_cast<int>(prepared_.size());
        prepared_.push_back(std::move(set));
    }
}

}  // namespace korvia::viewer::studies::hp
