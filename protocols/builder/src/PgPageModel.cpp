/*
 * Reads presentation groups and image sets from a libxml2 document into the page model and writes
 * them back. The constructor loads the image sets at once; groups are loaded by
 * LoadPresentationGroups, which UpdateXML calls itself when there is no storeViewsInScreen
 * callback and the list is empty. The Fill methods descend from group to intent and run under
 * Guarded, so failures surface as KorviaException. The Create methods mirror them and return
 * detached elements that the caller must own. UpdateXML builds both new sequences first and only
 * then replaces the children of the two document nodes.
 */
#include "korvia/protocols/builder/PgPageModel.h"

#include <libxml/tree.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "korvia/protocols/HResult.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/LocaleKit.h"

namespace korvia::protocols::builder {

namespace PG = NsHPWizardPG;
namespace IS = NsHPWizardIS;

namespace {

// Ids for BuilderText; the text found becomes the first argument of a KorviaException, while the
// last one carries the technical detail.
constexpr unsigned kTextInvalidDescription = 2017, kTextUnknown = 2056, kTextComError = 2065, kTextNodeType = 2066,
                   kTextGroupType = 2070, kTextCreateNode = 2073, kTextInputNode = 2074;
constexpr unsigned kOwnLanguage = 2052;

// Only a cast, no conversion: libxml2 expects UTF-8, so the given text has to be UTF-8 already.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

struct NodeFree {
    void operator()(xmlNodePtr node) const {
        if (node) {
            // xmlFreeNode does not detach the node, so without the unlink a parent or sibling
            // would keep a pointer to freed memory.
            xmlUnlinkNode(node);
            xmlFreeNode(node);
        }
    }
};
// An element not yet in the document: freed unless it is handed on.
using Held = std::unique_ptr<xmlNode, NodeFree>;

// Ownership passes to the tree on release(). A null child is ignored, which lets methods that
// return nullptr for "nothing to write" be passed straight in.
void Append(xmlNodePtr parent, Held child) {
    if (child) xmlAddChild(parent, child.release());
}

std::string SystemText(HRESULT hr) {
    // Failure codes are negative as a signed HRESULT, so the value is made unsigned to match the
    // labels. A code not listed appears in hex, for example "Error 0x80070005".
    switch (static_cast<std::uint32_t>(hr)) {
    case 0x80004003u: return "Invalid pointer";
    case 0x80004005u: return "Unspecified error";
    case 0x8007000Eu: return "Not enough memory resources are available to complete this operation";
    case 0x80070057u: return "The parameter is incorrect";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "Error 0x%08X", static_cast<unsigned>(hr));
        return text;
    }
    }
}

// One reading operation under its guard: COM errors and strangers become KorviaException with
// the operation's prefix; the innermost KorviaException passes on unchanged.
template <typename F>
void Guarded(const char* operation, F&& body) {
    // The prefix names the operation that failed. A null image box node inside an intent is
    // reported as "HPWizPgPage::FillImageBoxDimensions --> Invalid pointer", without the names of
    // the outer operations.
    const std::string prefix = std::string("HPWizPgPage::") + operation + " --> ";
    try {
        body();
    } catch (const KorviaException&) {
        // This clause has to exist beside catch (...), which would otherwise replace the precise
        // inner message with "caught an unknown exception" at each level.
        throw;
    } catch (const ComError& e) {
        throw KorviaException(BuilderText(kTextComError), 0, prefix + SystemText(e.Error()));
    } catch (...) {
        throw KorviaException(BuilderText(kTextUnknown), 0, prefix + "caught an unknown exception");
    }
}

// A required element: a missing node is a null pointer, a node of another type a bad document.
void RequireElement(xmlNodePtr node, const char* detail) {
    // ComError carries no operation name, so this must be called inside Guarded, which adds it and
    // turns the error into a KorviaException.
    if (!node) throw ComError(E_POINTER);
    if (node->type != XML_ELEMENT_NODE) throw KorviaException(BuilderText(kTextNodeType), 0, detail);
}

// Leading blanks and a sign, then digits up to the first other character; none: 0. No range check.
int LeadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // Takes one sign at most: " -12abc" gives -12, while "+-5" stops at the second sign and gives
    // 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Unsigned arithmetic makes overlong input wrap instead of overflowing a signed int, which
    // would be undefined: "4294967297" gives 1.
    std::uint32_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    // Negation also happens in unsigned: 12 becomes 4294967284, which converts to -12.
    return static_cast<int>(negative ? 0u - value : value);
}

// A missing attribute empties the field, whereas ReadTextIfPresent leaves the value the field
// already had.
void ReadText(xmlNodePtr element, const char* name, std::string& field) { field = GetAttribute(element, name).value_or(""); }
void ReadTextIfPresent(xmlNodePtr element, const char* name, std::string& field) {
    if (auto v = GetAttribute(element, name)) field = *v;
}
template <typename N>
void ReadNumberIfPresent(xmlNodePtr element, const char* name, N& field) {
    // An attribute that is present but has no digits stores 0; only an absent one keeps the
    // field's earlier value.
    if (auto v = GetAttribute(element, name)) field = static_cast<N>(LeadingNumber(*v));
}
// Exact match: "y" or "Yes" counts as no, and so does a missing attribute.
bool IsYes(xmlNodePtr element, const char* name) { return GetAttribute(element, name).value_or("") == "Y"; }
// For flags that are on unless switched off: a missing or empty attribute means yes, and anything
// else but "Y" means no.
bool IsYesOrUnset(xmlNodePtr element, const char* name) {
    const std::string v = GetAttribute(element, name).value_or("");
    return v.empty() || v == "Y";
}

xmlNodePtr FirstChild(xmlNodePtr node, const char* path) { return SelectSingleNode(node, path); }

// Returns a snapshot, so callers may remove nodes from the tree while they loop. Text and comment
// nodes are left out, and a null node gives an empty list.
std::vector<xmlNodePtr> ElementChildren(xmlNodePtr node) {
    std::vector<xmlNodePtr> children;
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) children.push_back(c);
    return children;
}

// The orientation pair as the intent editor allows it: known letters, not both on one axis.
void NormaliseOrientation(std::string& right, std::string& bottom) {
    auto valid = [](const std::string& e) {
        return e.empty() || e == "A" || e == "P" || e == "L" || e == "R" || e == "H" || e == "F" || e == "X";
    };
    // Unknown letters go first, so the axis test below sees only known ones.
    if (!valid(right)) right.clear();
    if (!valid(bottom)) bottom.clear();
    // Opposite letters share an axis number. Empty and "X" get 0, which belongs to no axis and
    // therefore never conflicts.
    auto axis = [](const std::string& e) { return e == "A" || e == "P" ? 1 : e == "L" || e == "R" ? 2 : e == "H" || e == "F" ? 3 : 0; };
    // On a conflict the right edge wins: right "L" with bottom "R" loses the bottom, right "L"
    // with bottom "F" keeps both.
    if (!right.empty() && !bottom.empty() && axis(right) != 0 && axis(right) == axis(bottom)) bottom.clear();
}

// Written modulo 2^32, so -1 becomes "4294967295"; LeadingNumber turns that text back into -1.
std::string Unsigned(long long value) { return std::to_string(static_cast<std::uint32_t>(value)); }
const char* Flag(bool on) { return on ? "Y" : "N"; }

}  // namespace

// The module is chosen on the first call and reused for later ones, as a function-local static is
// initialised once.
std::string BuilderText(unsigned id) {
    static const ResourceModule module = ResourceModule::Choose("ProtocolDesigner", kOwnLanguage);
    return module.Text(id);
}

// The two nodes belong to the document, not to this object, so the document must outlive the
// model. Either node may be null here: loading then finds no children and no backup is made, but
// UpdateXML refuses to run.
HPWizPgPageModel::HPWizPgPageModel(XmlDocument* document, xmlNodePtr pgSequence, xmlNodePtr isSequence)
    : namespaceUri(hp::kNamespace), mspdomdoc(document), mspPgSequenceNode(pgSequence), mspIsSequenceNode(isSequence) {
    LoadImageSets();
    // The last argument asks for a recursive copy, so the backup holds the whole subtree and stays
    // unaffected by later edits.
    if (mspIsSequenceNode) isSequenceBackup = xmlDocCopyNode(mspIsSequenceNode, mspIsSequenceNode->doc, 1);
    // Runs before the group backup is taken, so that backup already lacks the surplus residual
    // groups.
    RemoveExtraResidualPresentationGroups();
    if (mspPgSequenceNode) pgSequenceBackup = xmlDocCopyNode(mspPgSequenceNode, mspPgSequenceNode->doc, 1);
}

// The backups hang in no tree, so freeing the document would not free them. They must go while the
// document still exists, because xmlFreeNode looks up the string dictionary through the node's
// document.
HPWizPgPageModel::~HPWizPgPageModel() {
    if (pgSequenceBackup) xmlFreeNode(pgSequenceBackup);
    if (isSequenceBackup) xmlFreeNode(isSequenceBackup);
}

// One element can yield several entries, because FillImageSet adds one per time-based set.
// CreateImageSets later walks the list in the sorted order made here.
void HPWizPgPageModel::LoadImageSets() {
    imageSets.clear();
    for (xmlNodePtr child : ElementChildren(mspIsSequenceNode)) FillImageSet(child);
    imageSets.sort();
}

// Keeps the first residual group in document order and removes later ones from the document
// itself, not just from the model. Ordinary groups are skipped.
void HPWizPgPageModel::RemoveExtraResidualPresentationGroups() {
    bool first = true;
    for (xmlNodePtr child : ElementChildren(mspPgSequenceNode)) {
        if (!HasLocalName(child, "ResidualPresentationGroup")) continue;
        if (first) {
            first = false;
            continue;
        }
        RemoveNode(child);
    }
}

// All or nothing: if any group fails to load, the list is left empty and the error goes on to the
// caller, so no half-loaded model can be written back.
void HPWizPgPageModel::LoadPresentationGroups() {
    presentationGroups.clear();
    try {
        for (xmlNodePtr child : ElementChildren(mspPgSequenceNode)) {
            PG::PresentationGroup group;
            FillPresentationGroup(group, child);
            // A group whose Description is present but empty is left out without an error.
            if (!group.description.empty()) presentationGroups.push_back(std::move(group));
        }
    } catch (...) {
        presentationGroups.clear();
        throw;
    }
}

// The element name alone decides whether the group is residual; any name other than the two known
// ones is an error.
void HPWizPgPageModel::FillPresentationGroup(PG::PresentationGroup& group, xmlNodePtr node) {
    Guarded("FillPresentationGroup", [&] {
        group.isResidual = false;
        RequireElement(node, "HPWizPgPage::FillPresentationGroup --> spPG->GetnodeType() != NODE_ELEMENT");
        if (HasLocalName(node, "ResidualPresentationGroup")) {
            group.isResidual = true;
        } else if (!HasLocalName(node, "PresentationGroup")) {
            throw KorviaException(BuilderText(kTextGroupType), 0,
                                  "HPWizPgPage::FillPresentationGroup --> bstrnodename is not PresentationGroup OR "
                                  "ResidualPresentationGroup");
        }
        // A missing attribute is an error here, unlike an empty one, which passes and is sorted
        // out by LoadPresentationGroups.
        auto description = GetAttribute(node, "Description");
        if (!description)
            throw KorviaException(BuilderText(kTextInvalidDescription), 0,
                                  "HPWizPgPage::FillPresentationGroup --> var.bstrVal == NULL");
        group.description = *description;
        // The residual flag travels down because display sets are stored under different element
        // names in the two kinds of group.
        FillScreens(group.screens, SelectNodes(node, hp::kScreens), group.isResidual);
    });
}

// Each screen is filled completely before it joins the list, so a failing one is not added.
void HPWizPgPageModel::FillScreens(std::list<PG::Screen>& screens, const std::vector<xmlNodePtr>& nodes, bool isResidual) {
    Guarded("FillScreens", [&] {
        for (xmlNodePtr node : nodes) {
            PG::Screen screen;
            RequireElement(node, "HPWizPgPage::FillScreens --> spscr->GetnodeType() != NODE_ELEMENT");
            ReadNumberIfPresent(node, "Rows", screen.rows);
            ReadNumberIfPresent(node, "Columns", screen.columns);
            // A stored 0, or text without digits, would describe a grid without cells, so at least
            // one row and one column are assumed.
            if (screen.rows == 0) screen.rows = 1;
            if (screen.columns == 0) screen.columns = 1;
            // Residual groups hold their display sets directly, ordinary ones inside a
            // ChoiceDisplaySet wrapper. Elements of the other kind are not selected and so not
            // read.
            FillDisplaySets(screen.displaySets,
                            SelectNodes(node, isResidual ? "hp:DisplaySetSequence/hp:ResidualDisplaySet"
                                                         : "hp:DisplaySetSequence/hp:ChoiceDisplaySet"),
                            isResidual);
            screens.push_back(std::move(screen));
        }
    });
}

// Turns each node into one display set of kind normal, blank or residual. CreateDisplaySet is the
// counterpart, and the two must agree on which elements are mandatory.
void HPWizPgPageModel::FillDisplaySets(std::list<PG::DisplaySet>& sets, const std::vector<xmlNodePtr>& nodes,
                                       bool isResidual) {
    Guarded("FillDisplaySets", [&] {
        for (xmlNodePtr node : nodes) {
            PG::DisplaySet set;
            bool blank = false;
            xmlNodePtr used = node;
            if (!isResidual) {
                // Looks inside the wrapper, first for a real display set and then for a blank one.
                // If neither is there, used stays null and RequireElement reports an invalid
                // pointer.
                used = FirstChild(node, "hp:DisplaySet");
                if (!used) {
                    used = FirstChild(node, "hp:BlankDisplaySet");
                    blank = true;
                }
            }
            RequireElement(used, "HPWizPgPage::FillDisplaySets --> spds->GetnodeType() != NODE_ELEMENT");
            ReadText(used, "Description", set.description);
            // A blank set has only a description, so it is finished before the image set number,
            // MatchingImages and the intent are looked up.
            if (blank) {
                set.kind = PG::kBlank;
                sets.push_back(std::move(set));
                continue;
            }
            ReadNumberIfPresent(used, "ImageSetNumber", set.imageSetNumber);
            xmlNodePtr matching = FirstChild(used, "hp:MatchingImages");
            // MatchingImages may be empty but must exist, which is why CreateDisplaySet writes it
            // even without content.
            if (!matching) throw ComError(E_POINTER);
            // All child nodes count, not only elements; their XML text is joined in document
            // order.
            for (xmlNodePtr c = matching->children; c; c = c->next) set.matchingImages += NodeXml(c);
            // The intent element is optional. A null node leaves the display set's intent as it
            // was constructed.
            FillPresentationIntent(set.presentationIntent, FirstChild(used, "hp:PresentationIntent"));
            if (isResidual) {
                // Replaces whatever Description was read above, so residual sets carry the same
                // label that MakeResidual gives them.
                set.description = "Residual";
                set.kind = PG::kResidual;
            } else {
                set.kind = PG::kNormal;
                FillFilterOperations(set.filterOperations.operations, SelectNodes(used, hp::kFilterOperations));
            }
            sets.push_back(std::move(set));
        }
    });
}

void HPWizPgPageModel::FillPresentationIntent(PG::PresentationIntent& intent, xmlNodePtr node) {
    // A missing element is normal here, since CreatePresentationIntent writes none for a default
    // intent.
    if (!node) return;
    Guarded("FillPresentationIntent", [&] {
        RequireElement(node, "HPWizPgPage::FillPresentationIntent --> spPresentationIntentNode->GetnodeType() != NODE_ELEMENT");
        // Decides later behaviour: DropDisabledValues strips switched-off values only from intents
        // marked as captured.
        intent.captured = capturing;
        ReadTextIfPresent(node, "WindowWidth", intent.windowWidth);
        ReadTextIfPresent(node, "WindowCenter", intent.windowCenter);
        intent.showPatientDemographics = IsYesOrUnset(node, "ShowPatientDemographicsFlag");
        intent.showAcquisitionTechniques = IsYesOrUnset(node, "ShowAcquisitionTechniquesFlag");
        intent.flipHorizontal = IsYes(node, "FlipHorizontal");
        intent.invert = IsYes(node, "Invert");
        intent.shutter = IsYes(node, "Shutter");
        ReadText(node, "Rotation", intent.rotation);
        ReadText(node, "Zoom", intent.zoom);
        ReadText(node, "PanHorizontal", intent.panHorizontal);
        ReadText(node, "PanVertical", intent.panVertical);
        // Not stored in the document but derived: a window is enabled only when both values are
        // there, the same pair the writer demands.
        intent.windowEnabled = !intent.windowWidth.empty() && !intent.windowCenter.empty();
        // Both this element and the orientation element are mandatory once an intent exists, so a
        // null node throws. The LUT element after them may be missing.
        FillImageBoxDimensions(intent.imageBoxDimensions, FirstChild(node, "hp:ImageBoxDimensions"));
        FillDisplaySetPatientOrientation(intent.patientOrientation, FirstChild(node, "hp:DisplaySetPatientOrientation"));
        FillDisplaySetLUTInformation(intent.lutName, intent.isDataLut, FirstChild(node, "hp:LUTInformation"));
        // Also derived: a LUT element with an empty name counts as having no LUT.
        intent.hasLut = !intent.lutName.empty();
    });
}

void HPWizPgPageModel::FillImageBoxDimensions(PG::ImageBoxDimensions& box, xmlNodePtr node) {
    Guarded("FillImageBoxDimensions", [&] {
        RequireElement(node, "HPWizPgPage::FillImageBoxDimensions --> spimageboxdimensionse->GetnodeType() != NODE_ELEMENT");
        // A missing attribute keeps the box's earlier count. A stored 0 is taken as it is, unlike
        // the rows and columns of a screen.
        ReadNumberIfPresent(node, "Rows", box.rows);
        ReadNumberIfPresent(node, "Columns", box.columns);
    });
}

void HPWizPgPageModel::FillDisplaySetPatientOrientation(PG::DisplaySetPatientOrientation& orientation, xmlNodePtr node) {
    Guarded("FillDisplaySetPatientOrientation", [&] {
        RequireElement(node, "HPWizPgPage::FillDisplaySetPatientOrientation --> "
                             "spDisplaySetPatientOrientationNode->GetnodeType() != NODE_ELEMENT");
        ReadText(node, "BottomEdge", orientation.bottomEdge);
        ReadText(node, "RightEdge", orientation.rightEdge);
        // The check runs on copies: the model keeps the text as read, and only the flag records
        // that the pair was not acceptable. Right "H" with bottom "F" sets it, as both lie on axis
        // 3. The flag is never cleared here, so one bad pair marks the whole load.
        std::string right = orientation.rightEdge, bottom = orientation.bottomEdge;
        NormaliseOrientation(right, bottom);
        if (right != orientation.rightEdge || bottom != orientation.bottomEdge) invalidOrientationFound = true;
    });
}

void HPWizPgPageModel::FillDisplaySetLUTInformation(std::string& lutName, bool& isDataLut, xmlNodePtr node) {
    if (!node) return;
    Guarded("FillDisplaySetLUTInformation", [&] {
        RequireElement(node, "HPWizPgPage::FillDisplaySetLUTInformation --> "
                             "spPresentationIntentLUTInformationNode->GetnodeType() != NODE_ELEMENT");
        // DataLUT wins if both kinds are present. If neither is, name and kind stay unchanged, and
        // an empty name then means no LUT.
        if (xmlNodePtr data = FirstChild(node, "hp:DataLUT")) {
            isDataLut = true;
            ReadText(data, "LUTName", lutName);
        } else if (xmlNodePtr window = FirstChild(node, "hp:WindowLUT")) {
            isDataLut = false;
            ReadText(window, "LUTName", lutName);
        }
    });
}

// Operations are read as stored, complete or not; incomplete ones are held back only on writing.
void HPWizPgPageModel::FillFilterOperations(std::list<PG::FilterOperation>& operations, const std::vector<xmlNodePtr>& nodes) {
    Guarded("FillFilterOperations", [&] {
        for (xmlNodePtr node : nodes) {
            PG::FilterOperation op;
            RequireElement(node, "HPWizPgPage::FillFilterOperations --> spfilterop->GetnodeType() != NODE_ELEMENT");
            ReadText(node, "Category", op.category);
            ReadText(node, "Attribute", op.attribute);
            ReadText(node, "Operator", op.operatorName);
            ReadText(node, "Value", op.value);
            ReadText(node, "Separator", op.separator);
            ReadNumberIfPresent(node, "ValueNumber", op.valueNumber);
            // Only an exact "Y" selects the operation; without the attribute the type's initial
            // value stays.
            if (auto selected = GetAttribute(node, "Selected")) op.selected = *selected == "Y";
            operations.push_back(std::move(op));
        }
    });
}

// Flattens the stored form: an element with one selector list and three time-based sets becomes
// three entries that each carry the selectors. CreateImageSets groups them again on writing.
void HPWizPgPageModel::FillImageSet(xmlNodePtr node) {
    Guarded("FillImageSet", [&] {
        const std::vector<xmlNodePtr> timeBased = SelectNodes(node, hp::kTimeBasedImageSets);
        // Any element with another name is handled as an ordinary image set. The primary one gets
        // no selectors and must have exactly one time-based set.
        if (HasLocalName(node, "PrimaryImageSet")) {
            IS::ImageSet primary;
            primary.kind = 1;
            if (timeBased.size() > 1)
                throw KorviaException(BuilderText(kTextNodeType), 0,
                                      "HPWizPgPage::FillImageSet --> There are more than one primary image set");
            // With no time-based set the null pointer is passed on purpose to RequireElement,
            // which turns it into an error.
            FillTimeBasedImageSet(primary.timeBased, timeBased.empty() ? nullptr : timeBased.front());
            imageSets.push_back(std::move(primary));
            return;
        }
        // Selectors are read once into this pattern, which is then copied for each time-based set
        // of the element.
        IS::ImageSet pattern;
        FillImageSetSelector(pattern.selectors, SelectNodes(node, hp::kSelectors));
        for (xmlNodePtr tbis : timeBased) {
            IS::ImageSet set;
            set.Copy(pattern, true);
            FillTimeBasedImageSet(set.timeBased, tbis);
            // Number 0 marks an entry without a usable number, so it is dropped. The primary set
            // above is kept whatever its number.
            if (set.timeBased.number != 0) imageSets.push_back(std::move(set));
        }
    });
}

// Fields without an attribute keep the selector's initial values, so absent and empty attributes
// need not give the same result.
void HPWizPgPageModel::FillImageSetSelector(std::list<IS::ImageSetSelector>& selectors, const std::vector<xmlNodePtr>& nodes) {
    Guarded("FillImageSetSelector", [&] {
        for (xmlNodePtr node : nodes) {
            IS::ImageSetSelector s;
            RequireElement(node, "HPWizPgPage::FillImageSetSelector --> spISS->GetnodeType() != NODE_ELEMENT");
            ReadTextIfPresent(node, "UsageFlag", s.usageFlag);
            ReadTextIfPresent(node, "Attribute", s.attribute);
            ReadTextIfPresent(node, "Value", s.value);
            ReadNumberIfPresent(node, "ValueNumber", s.valueNumber);
            ReadTextIfPresent(node, "Operator", s.op);
            ReadTextIfPresent(node, "Separator", s.separator);
            selectors.push_back(std::move(s));
        }
    });
}

void HPWizPgPageModel::FillTimeBasedImageSet(IS::TimeBasedImageSet& timeBased, xmlNodePtr node) {
    Guarded("FillTimeBasedImageSet", [&] {
        RequireElement(node, "HPWizPgPage::FillTimeBasedImageSet --> spTBIS->GetnodeType() != NODE_ELEMENT");
        // FillImageSet relies on this number to decide whether an ordinary set is kept.
        ReadNumberIfPresent(node, "Number", timeBased.number);
        ReadTextIfPresent(node, "Category", timeBased.category);
        ReadTextIfPresent(node, "AbstractPriorValue", timeBased.abstractPriorValue);
        ReadTextIfPresent(node, "Label", timeBased.label);
    });
}

// ---- writing

xmlNodePtr HPWizPgPageModel::CreateDomElement(const char* name) {
    // Returns an element that belongs to the document but hangs nowhere in it. The caller owns it
    // and should put it in a Held at once, or an exception would leak it.
    if (!mspdomdoc || !mspdomdoc->Raw())
        throw KorviaException(BuilderText(kTextInputNode), 0, "HPWizPgPage::CreateDomElement --> mspdomdoc == NULL");
    xmlDocPtr doc = mspdomdoc->Raw();
    // Reuses a namespace declaration visible from the group sequence, so new elements share its
    // prefix and do not repeat the declaration.
    xmlNsPtr ns = xmlSearchNsByHref(doc, mspPgSequenceNode ? mspPgSequenceNode : xmlDocGetRootElement(doc),
                                    X(namespaceUri.c_str()));
    xmlNodePtr node = xmlNewDocNode(doc, ns, X(name), nullptr);
    if (!node)
        throw KorviaException(BuilderText(kTextCreateNode), 0,
                              std::string("HPWizPgPage::CreateDomElement --> spnode == NULL\nNode Name: ") + name);
    // With no declaration in scope the element declares the namespace itself, without a prefix. An
    // element left without a namespace would not be found by the hp: paths used for reading.
    if (!ns) xmlSetNs(node, xmlNewNs(node, X(namespaceUri.c_str()), nullptr));
    return node;
}

// Builds bottom-up: the sequence is filled before it is attached. If a screen throws, the Held
// objects free the part already built.
xmlNodePtr HPWizPgPageModel::CreatePresentationGroup(const PG::PresentationGroup& group) {
    Held element(CreateDomElement(group.isResidual ? "ResidualPresentationGroup" : "PresentationGroup"));
    SetAttribute(element.get(), "Description", group.description);
    // No empty ScreenSequence is written; reading then simply finds no screens.
    if (!group.screens.empty()) {
        Held sequence(CreateDomElement("ScreenSequence"));
        for (const PG::Screen& screen : group.screens) Append(sequence.get(), Held(CreateScreen(screen)));
        Append(element.get(), std::move(sequence));
    }
    return element.release();
}

// Same pattern as for groups: the size goes into attributes and the display sets into a sequence
// that exists only when there are some.
xmlNodePtr HPWizPgPageModel::CreateScreen(const PG::Screen& screen) {
    Held element(CreateDomElement("Screen"));
    SetAttribute(element.get(), "Rows", Unsigned(screen.rows));
    SetAttribute(element.get(), "Columns", Unsigned(screen.columns));
    if (!screen.displaySets.empty()) {
        Held sequence(CreateDomElement("DisplaySetSequence"));
        for (const PG::DisplaySet& set : screen.displaySets) Append(sequence.get(), Held(CreateDisplaySet(set)));
        Append(element.get(), std::move(sequence));
    }
    return element.release();
}

// Counterpart of FillDisplaySets: a residual set becomes a bare ResidualDisplaySet, others are put
// in a ChoiceDisplaySet around a DisplaySet or BlankDisplaySet. The wrapper pointer stays null for
// residual sets, and the end of the method uses that to pick what to return.
xmlNodePtr HPWizPgPageModel::CreateDisplaySet(const PG::DisplaySet& set) {
    std::string description = set.description;
    Held wrapper;
    Held element;
    if (set.kind == PG::kResidual) {
        element.reset(CreateDomElement("ResidualDisplaySet"));
        if (description.empty()) description = "Residual";
    } else {
        wrapper.reset(CreateDomElement("ChoiceDisplaySet"));
        if (set.kind == PG::kBlank) {
            Held blank(CreateDomElement("BlankDisplaySet"));
            SetAttribute(blank.get(), "Description", description.empty() ? std::string("Blank") : description);
            Append(wrapper.get(), std::move(blank));
            // Blank sets end here; number, filters and intent in the model are not written for
            // them.
            return wrapper.release();
        }
        element.reset(CreateDomElement("DisplaySet"));
        // Uses the first complete filter as a label, for example "Laterality: L", and stays empty
        // if there is none.
        if (description.empty()) description = set.GetSummaryText();
    }
    SetAttribute(element.get(), "Description", description);
    // An image set number of 0 means none was chosen, and 1 is written in its place.
    SetAttribute(element.get(), "ImageSetNumber", Unsigned(set.imageSetNumber == 0 ? 1 : set.imageSetNumber));
    if (!set.filterOperations.operations.empty()) {
        Held sequence(CreateDomElement("FilterOperationsSequence"));
        for (const PG::FilterOperation& op : set.filterOperations.operations)
            if (op.selected) Append(sequence.get(), Held(CreateFilterOperation(op)));
        Append(element.get(), std::move(sequence));
    }
    // For a default intent the method returns nullptr, and Append then adds nothing.
    Append(element.get(), Held(CreatePresentationIntent(set.presentationIntent)));
    // Written even when empty, because FillDisplaySets treats a missing element as an error.
    Held matching(CreateDomElement("MatchingImages"));
    if (!set.matchingImages.empty())
        xmlAddChild(matching.get(), xmlNewDocTextLen(mspdomdoc->Raw(), X(set.matchingImages.c_str()),
                                                     static_cast<int>(set.matchingImages.size())));
    Append(element.get(), std::move(matching));
    if (!wrapper) return element.release();
    Append(wrapper.get(), std::move(element));
    return wrapper.release();
}

// Returns nullptr for an operation that is unselected or lacks attribute, operator or value, so
// incomplete rows vanish on writing without an error. Category and separator may be empty.
xmlNodePtr HPWizPgPageModel::CreateFilterOperation(const PG::FilterOperation& op) {
    if (!op.selected || op.attribute.empty() || op.operatorName.empty() || op.value.empty()) return nullptr;
    Held element(CreateDomElement("FilterOperation"));
    SetAttribute(element.get(), "Category", op.category);
    SetAttribute(element.get(), "Attribute", op.attribute);
    // 0 stands for no value number and is left out.
    if (op.valueNumber != 0) SetAttribute(element.get(), "ValueNumber", Unsigned(op.valueNumber));
    SetAttribute(element.get(), "Operator", op.operatorName);
    SetAttribute(element.get(), "Value", op.value);
    SetAttribute(element.get(), "Separator", op.separator);
    return element.release();
}

// Works on a copy so that switched-off values stay in the caller's model and can be enabled again
// later.
xmlNodePtr HPWizPgPageModel::CreatePresentationIntent(const PG::PresentationIntent& given) {
    PG::PresentationIntent intent;
    intent.Assign(given);
    // Must come before the default test: a captured intent whose only change is zoom "2" with zoom
    // disabled loses that value, counts as default and gets no element.
    intent.DropDisabledValues();
    if (intent.IsDefault()) return nullptr;
    Held element(CreateDomElement("PresentationIntent"));
    xmlNodePtr e = element.get();
    // The pair is written together or not at all, matching how windowEnabled is derived on
    // reading.
    if (!intent.windowWidth.empty() && !intent.windowCenter.empty() && intent.windowEnabled) {
        SetAttribute(e, "WindowWidth", intent.windowWidth);
        SetAttribute(e, "WindowCenter", intent.windowCenter);
    }
    SetAttribute(e, "ShowPatientDemographicsFlag", Flag(intent.showPatientDemographics));
    SetAttribute(e, "ShowAcquisitionTechniquesFlag", Flag(intent.showAcquisitionTechniques));
    SetAttribute(e, "FlipHorizontal", Flag(intent.flipHorizontal));
    // Empty text means no attribute; ReadText turns the missing attribute back into an empty
    // string.
    if (!intent.rotation.empty()) SetAttribute(e, "Rotation", intent.rotation);
    if (!intent.zoom.empty()) SetAttribute(e, "Zoom", intent.zoom);
    SetAttribute(e, "Shutter", Flag(intent.shutter));
    SetAttribute(e, "Invert", Flag(intent.invert));
    // This element and the orientation are written even when they hold nothing special, since the
    // reader throws if either is missing.
    Append(e, Held(CreateImageBoxDimensions(intent.imageBoxDimensions)));
    Append(e, Held(CreateDisplaySetPatientOrientation(intent.patientOrientation)));
    if (intent.hasLut) Append(e, Held(CreateLUTInformation(intent.lutName, intent.isDataLut)));
    return element.release();
}

xmlNodePtr HPWizPgPageModel::CreateImageBoxDimensions(const PG::ImageBoxDimensions& box) {
    Held element(CreateDomElement("ImageBoxDimensions"));
    SetAttribute(element.get(), "Rows", Unsigned(box.rows));
    SetAttribute(element.get(), "Columns", Unsigned(box.columns));
    return element.release();
}

// An edge that is not set is omitted, so the element may have no attributes at all and still
// satisfies the reader.
xmlNodePtr HPWizPgPageModel::CreateDisplaySetPatientOrientation(const PG::DisplaySetPatientOrientation& orientation) {
    Held element(CreateDomElement("DisplaySetPatientOrientation"));
    if (!orientation.rightEdge.empty()) SetAttribute(element.get(), "RightEdge", orientation.rightEdge);
    if (!orientation.bottomEdge.empty()) SetAttribute(element.get(), "BottomEdge", orientation.bottomEdge);
    return element.release();
}

xmlNodePtr HPWizPgPageModel::CreateLUTInformation(const std::string& lutName, bool isDataLut) {
    Held element(CreateDomElement("LUTInformation"));
    // DataLUT is used only together with a name. A nameless LUT is stored as WindowLUT with an
    // empty LUTName, which reads back as no LUT.
    Held lut(CreateDomElement(!lutName.empty() && isDataLut ? "DataLUT" : "WindowLUT"));
    SetAttribute(lut.get(), "LUTName", lutName);
    Append(element.get(), std::move(lut));
    return element.release();
}

// Usage flag, attribute and value are written even when empty, the other three only when set; a
// value number of 0 or below counts as not set.
xmlNodePtr HPWizPgPageModel::CreateImageSetSelector(const IS::ImageSetSelector& s) {
    Held element(CreateDomElement("ImageSetSelector"));
    SetAttribute(element.get(), "UsageFlag", s.usageFlag);
    SetAttribute(element.get(), "Attribute", s.attribute);
    SetAttribute(element.get(), "Value", s.value);
    if (s.valueNumber > 0) SetAttribute(element.get(), "ValueNumber", Unsigned(s.valueNumber));
    if (!s.op.empty()) SetAttribute(element.get(), "Operator", s.op);
    if (!s.separator.empty()) SetAttribute(element.get(), "Separator", s.separator);
    return element.release();
}

xmlNodePtr HPWizPgPageModel::CreateTimeBasedImageSet(const IS::TimeBasedImageSet& t) {
    Held element(CreateDomElement("TimeBasedImageSet"));
    SetAttribute(element.get(), "Number", Unsigned(t.number));
    SetAttribute(element.get(), "AbstractPriorValue", t.abstractPriorValue);
    SetAttribute(element.get(), "Category", t.category);
    SetAttribute(element.get(), "Label", t.label);
    return element.release();
}

// Groups entries with equal selectors under one ImageSet element. With A and C sharing selectors
// and B between them, the result is one element holding A and C, then one for B. The set of
// written entries is tracked by address, so imageSets must not be changed while this runs.
void HPWizPgPageModel::CreateImageSets(xmlNodePtr sequence) {
    std::vector<const IS::ImageSet*> written;
    auto isWritten = [&](const IS::ImageSet* s) {
        for (const IS::ImageSet* w : written)
            if (w == s) return true;
        return false;
    };
    for (auto it = imageSets.begin(); it != imageSets.end(); ++it) {
        const IS::ImageSet& set = *it;
        // Skips entries that an earlier element has already taken in, and blank sets, which have
        // no stored form.
        if (isWritten(&set) || set.IsBlankImageSet()) continue;
        Held element(CreateDomElement(set.IsPrimaryImageSet() ? "PrimaryImageSet" : "ImageSet"));
        if (!set.selectors.empty()) {
            Held selectors(CreateDomElement("ImageSetSelectorSequence"));
            for (const IS::ImageSetSelector& s : set.selectors) Append(selectors.get(), Held(CreateImageSetSelector(s)));
            Append(element.get(), std::move(selectors));
        }
        // The primary set gets exactly one time-based entry, which is what FillImageSet insists
        // on.
        Held timeBased(CreateDomElement("TimeBasedImageSetsSequence"));
        Append(timeBased.get(), Held(CreateTimeBasedImageSet(set.timeBased)));
        if (!set.IsPrimaryImageSet()) {
            // Only sets with the very same selectors share an element: a later set with more
            // selectors, or the primary one, keeps its own, so no selector is lost.
            for (auto later = std::next(it); later != imageSets.end(); ++later) {
                if (later->IsPrimaryImageSet() || later->IsBlankImageSet() || isWritten(&*later)) continue;
                if (!set.HasSameImageSetSelector(&*later) || !later->HasSameImageSetSelector(&set)) continue;
                Append(timeBased.get(), Held(CreateTimeBasedImageSet(later->timeBased)));
                // Marks the merged entry so that the outer loop does not write it a second time.
                written.push_back(&*later);
            }
        }
        Append(element.get(), std::move(timeBased));
        Append(sequence, std::move(element));
        written.push_back(&set);
    }
}

void HPWizPgPageModel::UpdateXML() {
    try {
        // The callback runs first, so changes it makes to presentationGroups are part of what is
        // written.
        if (storeViewsInScreen) {
            storeViewsInScreen();
        } else if (presentationGroups.empty()) {
            // Without this load an untouched model would be written as an empty sequence and wipe
            // the groups in the document.
            LoadPresentationGroups();
        }
        // Checked before anything is built or removed, so this failure leaves the document as it
        // was.
        if (!mspPgSequenceNode || !mspIsSequenceNode)
            throw KorviaException(BuilderText(kTextInputNode), 0, "HPWizPgPage::UpdateXML --> sequence node == NULL");
        // Both sequences are made aside; the document changes only when both are complete.
        Held groups(CreateDomElement("PresentationGroupSequence"));
        // Elements follow list order. If a Create method throws here or below, Held frees the
        // unfinished sequences.
        for (const PG::PresentationGroup& group : presentationGroups)
            Append(groups.get(), Held(CreatePresentationGroup(group)));
        Held sets(CreateDomElement("ImageSetsSequence"));
        CreateImageSets(sets.get());

        // Only the children are exchanged. The target nodes themselves stay in place, so the two
        // member pointers and the nodes' own attributes remain valid, but pointers to former
        // children must not be used afterwards.
        auto moveChildren = [](xmlNodePtr from, xmlNodePtr to) {
            RemoveChildren(to);
            // Unlinking advances from->children to the next sibling, so the loop ends when the
            // source is empty, and order is kept. The emptied source is freed by its Held.
            while (xmlNodePtr child = from->children) {
                xmlUnlinkNode(child);
                xmlAddChild(to, child);
            }
        };
        moveChildren(groups.get(), mspPgSequenceNode);
        moveChildren(sets.get(), mspIsSequenceNode);
    } catch (const KorviaException&) {
        throw;
    } catch (const ComError& e) {
        throw KorviaException(BuilderText(kTextUnknown), 0, "HPWizPgPage::UpdateXML --> " + SystemText(e.Error()));
    } catch (const std::exception& e) {
        // Standard exceptions, such as a failed allocation, are converted too, so callers need to
        // handle just KorviaException for them.
        throw KorviaException(BuilderText(kTextUnknown), 0, std::string("HPWizPgPage::UpdateXML --> ") + e.what());
    }
}

}  // namespace korvia::protocols::builder
