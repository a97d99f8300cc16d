#include "korvia/protocols/Xml.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <fstream>
#include <iterator>
#include <map>

namespace korvia::protocols {

namespace {

// No external entities, no DTD loading, no network; blank text between elements is dropped.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

std::string Take(xmlChar* s) {
    std::string out = s ? C(s) : "";
    xmlFree(s);
    return out;
}

// Quietens libxml2's default error printing for one call.
class QuietErrors {
public:
    QuietErrors() { xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {}); }
    ~QuietErrors() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
};

// An object with one interface of its own besides IUnknown.
HRESULT QueryOwnInterface(IUnknown* self, const Guid& own, const Guid& iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == own) {
        *object = self;
        self->AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

}  // namespace

XmlDocument::XmlDocument() = default;

XmlDocument::~XmlDocument() { Reset(nullptr); }

void XmlDocument::Reset(xmlDocPtr doc) {
    if (doc_) xmlFreeDoc(doc_);
    doc_ = doc;
    if (doc_) doc_->_private = this;
}

ComPtr<XmlDocument> XmlDocument::Create() {
    ComPtr<XmlDocument> d(new XmlDocument);
    d->Reset(xmlNewDoc(X("1.0")));
    return d;
}

ComPtr<XmlDocument> XmlDocument::FromText(std::string_view text, std::string* error) {
    auto d = Create();
    if (!d->LoadXml(text)) {
        if (error) *error = d->ParseError();
        return nullptr;
    }
    return d;
}

bool XmlDocument::LoadXml(std::string_view text) {
    QuietErrors quiet;
    parseError_.clear();
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) throw ComError(E_OUTOFMEMORY, "xmlNewParserCtxt");
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions);
    if (!doc || !xmlDocGetRootElement(doc)) {
        xmlErrorPtr e = xmlCtxtGetLastError(ctxt);
        parseError_ = e && e->message ? e->message : "no document element";
        while (!parseError_.empty() && parseError_.back() == '\n') parseError_.pop_back();
        if (e) parseError_ += " (line " + std::to_string(e->line) + ")";
        if (doc) xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        Reset(xmlNewDoc(X("1.0")));
        return false;
    }
    xmlFreeParserCtxt(ctxt);
    Reset(doc);
    return true;
}

bool XmlDocument::Load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        parseError_ = "cannot open " + file.string();
        Reset(xmlNewDoc(X("1.0")));
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LoadXml(text);
}

void XmlDocument::SetRoot(xmlNodePtr element) {
    xmlNodePtr old = xmlDocSetRootElement(doc_, element);
    if (old && old != element) xmlFreeNode(old);
}

void XmlDocument::SetSelectionNamespaces(std::string_view decl) {
    namespaces_.clear();
    // xmlns:prefix='uri' or xmlns:prefix="uri", separated by blanks
    size_t pos = 0;
    while ((pos = decl.find("xmlns:", pos)) != std::string_view::npos) {
        pos += 6;
        size_t eq = decl.find('=', pos);
        if (eq == std::string_view::npos || eq + 1 >= decl.size()) break;
        char quote = decl[eq + 1];
        size_t end = decl.find(quote, eq + 2);
        if (end == std::string_view::npos) break;
        namespaces_.emplace_back(std::string(decl.substr(pos, eq - pos)), std::string(decl.substr(eq + 2, end - eq - 2)));
        pos = end + 1;
    }
}

std::string XmlDocument::Xml() const {
    std::string out;
    for (xmlNodePtr n = doc_ ? doc_->children : nullptr; n; n = n->next) out += NodeXml(n);
    return out;
}

bool XmlDocument::Save(const std::filesystem::path& file) const {
    std::ofstream outFile(file, std::ios::binary | std::ios::trunc);
    if (!outFile) return false;
    outFile << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << Xml() << "\n";
    return static_cast<bool>(outFile.flush());
}

HRESULT XmlDocument::QueryInterface(const Guid& iid, void** object) {
    return QueryOwnInterface(this, IID_XmlDocument, iid, object);
}

ComPtr<XmlNodeRef> XmlNodeRef::Create(ComPtr<XmlDocument> document, xmlNodePtr node) {
    return ComPtr<XmlNodeRef>(new XmlNodeRef(std::move(document), node));
}

HRESULT XmlNodeRef::QueryInterface(const Guid& iid, void** object) {
    return QueryOwnInterface(this, IID_XmlNode, iid, object);
}

XmlDocument* OwnerOf(xmlNodePtr node) {
    if (!node || !node->doc) return nullptr;
    return static_cast<XmlDocument*>(node->doc->_private);
}

namespace {

// One evaluation context and the compiled expressions of a thread, made once: a context costs
// more to make (its function table) than most selections cost to run. The paths are the
// components' own, a few dozen; the cache is emptied should it ever grow past that.
class Selections {
public:
    ~Selections() {
        Clear();
        if (context_) xmlXPathFreeContext(context_);
    }
    xmlXPathContextPtr Context() {
        if (!context_) {
            context_ = xmlXPathNewContext(nullptr);
            // no pool of spent result objects: they would keep large node arrays alive
            if (context_) xmlXPathContextSetCache(context_, 0, -1, 0);
        }
        return context_;
    }
    xmlXPathCompExprPtr Compiled(const std::string& path) {
        auto found = compiled_.find(path);
        if (found != compiled_.end()) return found->second;
        if (compiled_.size() >= 512) Clear();
        xmlXPathCompExprPtr expression = xmlXPathCompile(X(path.c_str()));
        if (expression) compiled_.emplace(path, expression);
        return expression;
    }

private:
    void Clear() {
        for (auto& [path, expression] : compiled_) xmlXPathFreeCompExpr(expression);
        compiled_.clear();
    }
    xmlXPathContextPtr context_ = nullptr;
    std::map<std::string, xmlXPathCompExprPtr> compiled_;
};

Selections& ThreadSelections() {
    thread_local Selections selections;
    return selections;
}

}  // namespace

std::vector<xmlNodePtr> SelectNodes(xmlNodePtr context, const std::string& path,
                                    const std::vector<XPathVariable>& variables) {
    std::vector<xmlNodePtr> out;
    if (!context) return out;
    xmlDocPtr doc = context->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(context) : context->doc;
    Selections& selections = ThreadSelections();
    xmlXPathContextPtr ctx = selections.Context();
    if (!ctx) throw ComError(E_OUTOFMEMORY, "xmlXPathNewContext");
    // The context as a new one would be, for this document and node.
    ctx->doc = doc;
    ctx->node = context;
    ctx->contextSize = -1;
    ctx->proximityPosition = -1;
    xmlXPathRegisteredNsCleanup(ctx);
    xmlXPathRegisteredVariablesCleanup(ctx);
    struct Unbind {
        xmlXPathContextPtr ctx;
        ~Unbind() {
            xmlXPathRegisteredVariablesCleanup(ctx);
            ctx->doc = nullptr;
            ctx->node = nullptr;
        }
    } unbind{ctx};
    if (auto* owner = static_cast<XmlDocument*>(doc->_private)) {
        for (auto& [prefix, uri] : owner->SelectionNamespaces()) xmlXPathRegisterNs(ctx, X(prefix.c_str()), X(uri.c_str()));
    }
    for (auto& v : variables) xmlXPathRegisterVariable(ctx, X(v.name.c_str()), xmlXPathNewCString(v.value.c_str()));
    QuietErrors quiet;
    xmlXPathCompExprPtr expression = selections.Compiled(path);
    xmlXPathObjectPtr result = expression ? xmlXPathCompiledEval(expression, ctx) : nullptr;
    if (!result || result->type != XPATH_NODESET) {
        if (result) xmlXPathFreeObject(result);
        throw ComError(E_FAIL, "XPath expression failed: " + path);
    }
    if (xmlNodeSetPtr set = result->nodesetval) {
        out.reserve(set->nodeNr);
        for (int i = 0; i < set->nodeNr; ++i) out.push_back(set->nodeTab[i]);
    }
    xmlXPathFreeObject(result);
    return out;
}

xmlNodePtr SelectSingleNode(xmlNodePtr context, const std::string& path, const std::vector<XPathVariable>& variables) {
    auto nodes = SelectNodes(context, path, variables);
    return nodes.empty() ? nullptr : nodes.front();
}

std::optional<std::string> GetAttribute(xmlNodePtr element, const char* name) {
    if (!element || element->type != XML_ELEMENT_NODE) return std::nullopt;
    xmlAttrPtr attr = xmlHasNsProp(element, X(name), nullptr);
    if (!attr) return std::nullopt;
    return Take(xmlNodeListGetString(element->doc, attr->children, 1));
}

void SetAttribute(xmlNodePtr element, const char* name, std::string_view value) {
    std::string v(value);
    if (!xmlSetNsProp(element, nullptr, X(name), X(v.c_str()))) throw ComError(E_FAIL, "xmlSetProp");
}

void AddNewAttribute(xmlNodePtr element, const char* name, const std::string& value) {
    if (!xmlNewProp(element, X(name), X(value.c_str()))) throw ComError(E_FAIL, "xmlNewProp");
}

bool RemoveAttribute(xmlNodePtr element, const char* name) {
    if (!element || element->type != XML_ELEMENT_NODE) return false;
    xmlAttrPtr attr = xmlHasNsProp(element, X(name), nullptr);
    return attr && xmlRemoveProp(attr) == 0;
}

std::string NodeText(xmlNodePtr node) {
    if (!node) return {};
    return Take(xmlNodeGetContent(node));
}

void SetNodeText(xmlNodePtr node, std::string_view text) {
    std::string v(text);
    if (node->type == XML_ATTRIBUTE_NODE) {
        xmlSetNsProp(node->parent, reinterpret_cast<xmlAttrPtr>(node)->ns, node->name, X(v.c_str()));
        return;
    }
    RemoveChildren(node);
    xmlAddChild(node, xmlNewDocText(node->doc, X(v.c_str())));
}

bool IsElement(xmlNodePtr node) { return node && node->type == XML_ELEMENT_NODE; }

bool HasLocalName(xmlNodePtr node, const char* name) { return node && node->name && xmlStrEqual(node->name, X(name)); }

bool IsElementNamed(xmlNodePtr node, const char* namespaceUri, const char* localName) {
    return node && node->type == XML_ELEMENT_NODE && node->ns && xmlStrEqual(node->name, X(localName)) &&
           xmlStrEqual(node->ns->href, X(namespaceUri));
}

xmlNodePtr NextElementWithin(xmlNodePtr node, xmlNodePtr root) {
    if (!node) return nullptr;
    for (xmlNodePtr c = node->children; c && (node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE); c = c->next)
        if (c->type == XML_ELEMENT_NODE) return c;
    for (xmlNodePtr at = node; at && at != root; at = at->parent)
        for (xmlNodePtr n = at->next; n; n = n->next)
            if (n->type == XML_ELEMENT_NODE) return n;
    return nullptr;
}

void RemoveChildren(xmlNodePtr node) {
    if (!node) return;
    xmlNodePtr child = node->children;
    while (child) {
        xmlNodePtr next = child->next;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        child = next;
    }
}

void RemoveNode(xmlNodePtr node) {
    if (!node) return;
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

xmlNodePtr AppendElement(xmlNodePtr parent, const char* localName, std::string_view text) {
    std::string v(text);
    xmlNodePtr el = xmlNewDocNode(parent->doc, parent->ns, X(localName), nullptr);
    if (!el) return nullptr;
    if (!v.empty()) xmlAddChild(el, xmlNewDocText(parent->doc, X(v.c_str())));
    return xmlAddChild(parent, el);
}

ComPtr<XmlDocument> CopyToNewDocument(xmlNodePtr node) {
    auto d = XmlDocument::Create();
    if (!node) return d;
    xmlNodePtr copy = xmlDocCopyNode(node, d->Raw(), 1);
    if (!copy) return d;
    xmlDocSetRootElement(d->Raw(), copy);
    xmlReconciliateNs(d->Raw(), copy);
    return d;
}

std::string NodeXml(xmlNodePtr node) {
    if (!node) return {};
    xmlNodePtr target = node;
    ComPtr<XmlDocument> copy;
    // An element below the root may use namespaces declared above it: serialise a copy that
    // declares them itself.
    if (node->type == XML_ELEMENT_NODE && node->parent && node->parent->type != XML_DOCUMENT_NODE) {
        copy = CopyToNewDocument(node);
        target = copy->Root();
    }
    xmlBufferPtr buf = xmlBufferCreate();
    xmlNodeDump(buf, target->doc, target, 0, 0);
    std::string out(C(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return out;
}

}  // namespace korvia::protocols
