// The user-profile documents as the profile server hands them to the viewer: parsed with the
// parser's error report, and put into the held profile in place of its content.
#include "FuzzSupport.h"
#include "ParseXml.h"
#include "SeedsStart.h"

#include <libxml/parser.h>

namespace korvia::fuzz {

std::vector<Bytes> Seeds() {
    return TextSeeds(
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><UserProfile user=\"dr smith\"><Settings>"
         "<Setting name=\"Window\" value=\"40\\400\"/></Settings><Layouts><Layout rows=\"1\"/></Layouts></UserProfile>",
         "<!DOCTYPE p [<!ENTITY e \"text\">]><p>&e;&#x41;</p>", "<p><q r='s'>t</q><q/></p>"});
}

}  // namespace korvia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvia::viewer;
    prefs::ParseError error;
    ui::XmlDocument doc = prefs::ParseText(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!doc) {
        (void)prefs::ParserMessage("Profile", error);
        return 0;
    }
    static ui::XmlDocument held = prefs::ParseText("<UserProfile/>", nullptr);
    prefs::ReplaceContent(held, doc);
    return 0;
}
