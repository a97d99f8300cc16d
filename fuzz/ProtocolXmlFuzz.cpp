// The hanging-protocol documents as the protocol server takes them in request bodies and the
// viewer reads them back: parsed, walked element by element with their attributes and texts,
// searched by XPath, copied and written out.
#include "FuzzSupport.h"
#include "SeedsStart.h"
#include "korvia/protocols/Xml.h"

#include <stdexcept>

namespace korvia::fuzz {

std::vector<Bytes> Seeds() {
    return TextSeeds(
        {"<?xml version=\"1.0\"?><hp:HangingProtocol xmlns:hp=\"urn:korvia:hp\" name=\"CT Chest\" version=\"1.0.0.1\">"
         "<hp:Rule attribute=\"0008,0060\" value=\"CT\"/><hp:Layout rows=\"2\" columns=\"2\">"
         "<hp:Cell>&amp;1</hp:Cell></hp:Layout></hp:HangingProtocol>",
         "<Protocols><Protocol id=\"1\"><![CDATA[<x>]]></Protocol><Protocol id=\"2\"/></Protocols>",
         "<a xmlns=\"urn:x\" xmlns:b=\"urn:y\"><b:c d=\"e\">text<!-- note --></b:c><?pi data?></a>"});
}

}  // namespace korvia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvia::protocols;
    ComPtr<XmlDocument> doc = XmlDocument::FromText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) return 0;
    doc->SetSelectionNamespaces("xmlns:hp='urn:korvia:hp'");
    xmlNodePtr root = doc->Root();
    int budget = 100000;
    for (xmlNodePtr node = root; node && budget-- > 0; node = NextElementWithin(node, root)) {
        (void)GetAttribute(node, "name");
        (void)NodeText(node);
        (void)HasLocalName(node, "Rule");
    }
    try {
        for (xmlNodePtr node :
             SelectNodes(reinterpret_cast<xmlNodePtr>(doc->Raw()), "//hp:Rule[@value=$v]", {{"v", "CT"}}))
            (void)NodeXml(node);
    } catch (const std::exception&) {
        // an expression the document's namespaces cannot bind is an error the callers catch
    }
    if (root) (void)CopyToNewDocument(root);
    (void)doc->Xml();
    return 0;
}
