// One parse of the curve document serves every pipeline: the shared form must answer each query
// as the parsed tree did (namespaces, DTD defaults, entities, comments and CDATA, descendants in
// document order), and pipelines built from it on several threads at once give the same tables.
#include "korvia/graycurves/GrayCurves.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace curvetest;
using korvia::dsx::FakeDSXHeader;

namespace {

std::u16string WithDoctype(const std::string& subset, const std::string& voi) {
    return xmlutil::StringToWstring("<?xml version=\"1.0\"?><!DOCTYPE GreyscalePipeline [" + subset +
                                    "]><GreyscalePipeline><Modality/><VOI>" + voi +
                                    "</VOI><Presentation/></GreyscalePipeline>");
}

// The VOI stage's curve names, comma-separated, or the text thrown.
std::string VoiNames(const std::u16string& doc) {
    FakeDSXHeader h;
    try {
        CLUTCreator creator(doc, "", &h);
        std::vector<std::string> names;
        creator.GetLUTNames(LUT_VOI, names);
        std::string joined;
        for (const std::string& n : names) joined += (joined.empty() ? "" : ",") + n;
        return joined;
    } catch (const char* text) {
        return text;
    }
}

// The name of the VOI curve chosen for a CT header, or the text thrown.
std::string ChosenForCt(const std::u16string& doc) {
    FakeDSXHeader h;
    h.SetText(Tag(0x0008, 0x0060), "CT");
    try {
        CLUTCreator creator(doc, "", &h);
        CLookupTable* t = creator.GetVOILUT(0, 4095, 4095, nullptr);
        return t ? t->GetName() : "(none)";
    } catch (const char* text) {
        return text;
    }
}

}  // namespace

TEST(SharedCurveDocument, AnswersAsTheParsedTreeDid) {
    const std::string identity = "<CurveType>Identity</CurveType>";
    struct Row {
        std::u16string doc;
        std::function<std::string(const std::u16string&)> ask;
        std::string expected;
    };
    const Row rows[] = {
        // a path step by name skips elements in a namespace, default or prefixed
        {Document("", "<LUT><Curve name=\"a\">" + identity +
                          "</Curve><x:Curve xmlns:x=\"urn:x\" name=\"b\"/><Curve xmlns=\"urn:d\" name=\"c\"/></LUT>",
                  ""),
         VoiNames, "a"},
        // descendants in document order, through any element, an empty name kept
        {Document("", "<Curve name=\"1\"><Curve name=\"2\"/></Curve><LUT><Curve name=\"3\"/><!--c--><Curve name=\"\"/></LUT>", ""),
         VoiNames, "1,2,3,"},
        // an attribute's entities expanded; the first attribute of the name, whatever its namespace
        {WithDoctype("<!ENTITY e \"ent\">", "<Curve name=\"x&e;y\"/><Curve xmlns:q=\"urn:q\" q:name=\"z\" name=\"w\"/>"),
         VoiNames, "xenty,z"},
        // a name only the DTD gives
        {WithDoctype("<!ATTLIST Curve name CDATA \"given\">", "<Curve/>"), VoiNames, "GetAttributeValue(): Unexpected variant type"},
        {Document("", "<Curve/>", ""), VoiNames, "GetAttributeValue(): Could not get named attribute"},
        // a value's first child must be its text: a comment first is refused, CDATA is text
        {Document("", "<LUT><Curve name=\"n\"><CurveType><!--c-->Identity</CurveType></Curve></LUT>", ""), ChosenForCt,
         "GetNodeValue(): Unexpected variant type"},
        {Document("", "<LUT><Curve name=\"n\"><CurveType><![CDATA[Identity]]></CurveType></Curve></LUT>", ""), ChosenForCt, "n"},
        {Document("", "<LUT><Curve name=\"n\"><CurveType/></Curve></LUT>", ""), ChosenForCt, "GetNodeValue(): Unable to get node text"},
        // a filter in a namespace is no filter
        {Document("",
                  "<LUT><f:Filter xmlns:f=\"urn:f\" group=\"0008\" element=\"0060\" matchtype=\"exact\" value=\"MR\"/>"
                  "<Curve name=\"m\">" + identity + "</Curve></LUT><LUT><Curve name=\"o\">" + identity + "</Curve></LUT>",
                  ""),
         ChosenForCt, "m"},
        {Document("",
                  "<LUT>" + Filter("0008", "0060", "exact", "MR") + "<Curve name=\"m\">" + identity +
                      "</Curve></LUT><LUT><Curve name=\"o\">" + identity + "</Curve></LUT>",
                  ""),
         ChosenForCt, "o"},
        // the same text again: the shared parse answers the same
        {Document("", "<LUT><Curve name=\"a\">" + identity +
                          "</Curve><x:Curve xmlns:x=\"urn:x\" name=\"b\"/><Curve xmlns=\"urn:d\" name=\"c\"/></LUT>",
                  ""),
         VoiNames, "a"},
        {xmlutil::StringToWstring("<GreyscalePipeline><VOI>"), VoiNames, "Unable to load XML document into the parser"},
        {xmlutil::StringToWstring("<Other/>"), VoiNames, "Unable to find GreyscalePipeline node"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.ask(row.doc), row.expected) << xmlutil::WstringToString(row.doc);
}

TEST(SharedCurveDocument, PipelinesOnManyThreadsAtOnceGiveTheSameTables) {
    auto table = [] {
        FakeDSXHeader h;
        h.SetText(Tag(0x0008, 0x0060), "CT");
        h.SetText(Tag(0x0028, 0x1053), "1");
        h.SetText(Tag(0x0028, 0x1052), "-1024");
        h.SetText(Tag(0x0028, 0x1051), "400");
        h.SetText(Tag(0x0028, 0x1050), "40");
        CGrayscalePipeline p(StandardDocument(), "", &h);
        p.CreatePipeline(0, 4095, 255, nullptr);
        std::vector<unsigned char> t(4096);
        p.CalculateLUT(t.data(), 4095);
        return t;
    };
    const std::vector<unsigned char> expected = table();
    ASSERT_NE(expected.front(), expected.back());
    std::vector<int> same(8, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < 40; ++i) same[k] += table() == expected;
        });
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < 8; ++k) EXPECT_EQ(same[k], 40) << "thread " << k;
}
