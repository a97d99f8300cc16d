// The send and retrieve request and its XML text.
#include <gtest/gtest.h>

#include "korvia/studyservices/RequestObject.h"

namespace korvia::studyservices::test {

namespace {

// The request is taken by value, so a temporary can be packaged and the caller's object stays as
// it was. A failure is recorded as a test failure, and whatever text there is comes back.
std::string Package(CRequestObjectInfo request) {
    std::string xml;
    EXPECT_TRUE(request.PackageSendingObject(xml)) << request.GetErrorMessage();
    return xml;
}

TEST(RequestObject, SendRequestsPackageInTheirOrderAndComeBackEqual) {
    // A default request is a send request at study level with medium priority, no encryption and
    // no temporary file. Empty members still produce their elements, so the reader finds every
    // name it looks for.
    EXPECT_EQ(Package(CRequestObjectInfo()),
              "<SendingObject><RemoteAETitle></RemoteAETitle><HostName></HostName><Port></Port><Encrypt>NO</Encrypt><Level>STUDY</Level>"
              "<Priority>MEDIUM</Priority><PatientsName></PatientsName><PatientID></PatientID><StudyUID></StudyUID><SeriesUID></SeriesUID><SOPUID></SOPUID>"
              "<SendTempFile>NO</SendTempFile></SendingObject>");
    // The patient's name travels as three characters per byte: A is 65 and B is 66, so AB becomes
    // 065066. The other values in this text appear as they are.
    CRequestObjectInfo send("STORE_SCP", "10.0.0.5", "104", "NO", "STUDY", "MEDIUM", "AB", "", "1.2.3", "", "", "NO");
    EXPECT_EQ(Package(send),
              "<SendingObject><RemoteAETitle>STORE_SCP</RemoteAETitle><HostName>10.0.0.5</HostName><Port>104</Port>"
              "<Encrypt>NO</Encrypt><Level>STUDY</Level><Priority>MEDIUM</Priority><PatientsName>065066</PatientsName>"
              "<PatientID></PatientID><StudyUID>1.2.3</StudyUID><SeriesUID></SeriesUID><SOPUID></SOPUID><SendTempFile>NO</SendTempFile>"
              "</SendingObject>");

    // every byte of a name survives, XML's own characters among them
    std::string name = "Mu\xCC\xC8 & <Co>^";
    // The counter is an int because a signed char cannot hold 0x80 to 0xFF, and an unsigned char
    // would wrap after 0xFF and never end the loop.
    for (int b = 0x80; b <= 0xFF; ++b) name += static_cast<char>(b);
    CRequestObjectInfo full("PACS", "pacs.example", "11112", "YES", "IMAGE", "HIGH", name, "ID&1", "1.2", "1.2.3",
                            "1.2.3.4", "YES");
    CRequestObjectInfo parsed;
    ASSERT_TRUE(parsed.ParseSendingObject(Package(full))) << parsed.GetErrorMessage();
    EXPECT_EQ(parsed.m_strPatientsName, name);
    EXPECT_TRUE(parsed == full);
    EXPECT_TRUE(parsed.m_strLocalAETitle.empty());

    CRequestObjectInfo other = full;
    // This is the study UID that full already has, so the two stay equal until the SOP UID is
    // changed below.
    other.m_strStudyUID = "1.2";
    EXPECT_TRUE(other == full);
    other.m_strSOPUID = "1.2.3.4a";
    EXPECT_FALSE(other == full);
    CRequestObjectInfo upper = full;
    upper.m_strRemoteAETitle = "pacs";
    EXPECT_FALSE(upper == full) << "texts compare case-sensitively";
}

TEST(RequestObject, RetrieveRequestsCarryEightElements) {
    // The eight-argument constructor makes a retrieve request. It takes the local AE title in
    // fourth place, before the level, while the XML writes the level first. Encrypt is neither
    // passed nor written and stays NO.
    CRequestObjectInfo retrieve("ARCHIVE", "127.0.0.1", "4242", "KORVIA", "SERIES", "1.2", "1.2.3", "");
    EXPECT_EQ(retrieve.m_nRetrieving, 1);
    EXPECT_EQ(retrieve.m_strEncrypt, "NO");
    std::string xml = Package(retrieve);
    EXPECT_EQ(xml,
              "<RetrievingObject><RemoteAETitle>ARCHIVE</RemoteAETitle><HostName>127.0.0.1</HostName><Port>4242</Port>"
              "<Level>SERIES</Level><LocalAETitle>KORVIA</LocalAETitle><StudyUID>1.2</StudyUID>"
              "<SeriesUID>1.2.3</SeriesUID><SOPUID></SOPUID></RetrievingObject>");
    CRequestObjectInfo parsed;
    ASSERT_TRUE(parsed.ParseSendingObject(xml));
    EXPECT_TRUE(parsed == retrieve);
    CRequestObjectInfo send;
    // The right side is a retrieve request and the left a send request. Equality looks at the kind
    // too, so requests of different kinds never match here, however empty they are.
    EXPECT_FALSE(send == CRequestObjectInfo("", "", "", "", "STUDY", "", "", "")) << "the kinds differ";

    // children in another order, and elements not in the list, are fine
    CRequestObjectInfo reordered;
    ASSERT_TRUE(reordered.ParseSendingObject(
        "<RetrievingObject><Extra>x</Extra><SOPUID></SOPUID><SeriesUID>1.2.3</SeriesUID><StudyUID>1.2</StudyUID>"
        "<LocalAETitle>KORVIA</LocalAETitle><Level>SERIES</Level><Port>4242</Port><HostName>127.0.0.1</HostName>"
        "<RemoteAETitle>ARCHIVE</RemoteAETitle></RetrievingObject>"));
    EXPECT_TRUE(reordered == retrieve);
}

TEST(RequestObject, BrokenTextFailsWithItsReason) {
    CRequestObjectInfo request;
    EXPECT_FALSE(request.ParseSendingObject("not xml <"));
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the text.
    EXPECT_EQ(request.GetErrorMessage().rfind("Unable to parse sending object -> \nError:\nCode = 0x", 0), 0u)
        << request.GetErrorMessage();
    EXPECT_NE(request.GetErrorMessage().find(" xml string = not xml <."), std::string::npos);

    CRequestObjectInfo partial;
    // Every element of a send request is here except SendTempFile, the last one read. The parse
    // fails on it and names it, but the members read earlier keep their new values, so a caller
    // must not use the object after a false return.
    EXPECT_FALSE(partial.ParseSendingObject(
        "<SendingObject><RemoteAETitle>A</RemoteAETitle><HostName>h</HostName><Port>1</Port><Encrypt>NO</Encrypt>"
        "<Level>IMAGE</Level><Priority>LOW</Priority><PatientsName></PatientsName><PatientID></PatientID><StudyUID></StudyUID><SeriesUID></SeriesUID><SOPUID></SOPUID>"
        "</SendingObject>"));
    EXPECT_NE(partial.GetErrorMessage().find("Invalid pointer"), std::string::npos);
    EXPECT_NE(partial.GetErrorMessage().find("SendTempFile"), std::string::npos);
    EXPECT_EQ(partial.m_strLevel, "IMAGE") << "what was read before the failure stays";

    CRequestObjectInfo foreign;
    // The text is well-formed, but its root is neither of the two request elements.
    EXPECT_FALSE(foreign.ParseSendingObject("<Other/>"));
    EXPECT_NE(foreign.GetErrorMessage().find("Invalid pointer"), std::string::npos);
    // an external entity is not fetched
    CRequestObjectInfo entity;
    // The return value is left open, since a parser may reject the entity or leave it empty. What
    // counts is that no text of the file, which normally has a root entry, turns up in the member.
    entity.ParseSendingObject(
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><RetrievingObject><RemoteAETitle>&e;</RemoteAETitle>"
        "<HostName></HostName><Port></Port><Level/><LocalAETitle/><StudyUID></StudyUID><SeriesUID></SeriesUID><SOPUID></SOPUID></RetrievingObject>");
    EXPECT_EQ(entity.m_strRemoteAETitle.find("root"), std::string::npos);

    // a copy starts its own bookkeeping
    request.m_nStartTime = 1234;
    request.m_bTaken = 1;
    // request still holds the message of its failed parse above, so the copy's empty message shows
    // that the text is not carried over along with the start time and the taken flag.
    CRequestObjectInfo copy(request);
    EXPECT_EQ(copy.m_nStartTime, -1);
    EXPECT_EQ(copy.m_bTaken, 0);
    EXPECT_TRUE(copy.GetErrorMessage().empty());
    copy.m_nStartTime = 9;
    // Assignment resets as well: the result is -1, neither the 1234 of the source nor the 9 the
    // target had.
    copy = request;
    EXPECT_EQ(copy.m_nStartTime, -1);
}

TEST(RequestObject, DigitForm) {
    struct Case {
        std::string text;
        std::string digits;
    };
    // A byte is written as its signed value when that fits three characters, otherwise as its
    // unsigned value. 0xE9 is -23, 0xFF is -1 padded to -01, and 0x9D is -99. 0x9C would be -100,
    // four characters long, so it becomes 156.
    const Case cases[] = {{"A", "065"}, {"\xE9", "-23"}, {"\xFF", "-01"}, {"\x9D", "-99"}, {"\x9C", "156"},
                          {"\x80", "128"}, {"", ""}};
    for (const Case& c : cases) {
        // The starting x shows that the conversion appends to its output and does not replace it.
        std::string digits = "x";
        CRequestObjectInfo::ConvertString2DigitalString(c.text, digits);
        EXPECT_EQ(digits, "x" + c.digits);
        std::string back;
        CRequestObjectInfo::ConvertDigitalString2String(c.digits, back);
        EXPECT_EQ(back, c.text);
    }
    std::string two;
    // Seven characters make the groups 065 and 066, and the single 9 left over is dropped.
    CRequestObjectInfo::ConvertDigitalString2String("0650669", two);
    EXPECT_EQ(two, "AB") << "a trailing part group is ignored";
}

}  // namespace

}  // namespace korvia::studyservices::test
