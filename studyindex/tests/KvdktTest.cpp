// The kvdkt wrapper and the file data provider over it: attributes absent or present without a
// value, joined texts, sequences, numbers, the wrapper's fault texts.
#include "IndexFixture.h"
#include "korvia/studyindex/DataProvider.h"
#include "kvdkt/kvdkt.h"

#include <thread>

using namespace korvia;
using namespace korvia::studyindex;
using namespace korvia::studyindex::test;

namespace {

std::string Fault(const std::function<void()>& work) {
    try {
        work();
    } catch (const kvdkt::CDICOMException& e) {
        return e.GetMessageString();
    }
    return "<no exception>";
}

class Kvdkt : public ::testing::Test {
protected:
    korvia::test::TempRoot root_;
    Toolkit toolkit_;
};

TEST_F(Kvdkt, TheFileProviderAnswersEveryKindOfColumn) {
    Attributes attributes = Image("1", 1, 1, 1);
    attributes[0x00100010] = "Doe^John   ";
    attributes[0x00280030] = "0.5\\0.5";
    attributes[0x00104000] = std::string(1500, 'c');
    attributes[0x00280010] = "512";
    fs::path path = root_.path() / "a.dcm";
    MakeFile(path, attributes);
    kvdkt::CDICOMFile dicom(toolkit_.app);
    dicom.Open(path.string(), true);
    // a View Code Sequence whose second item alone has a Code Meaning, and a description without value
    int file = dicom.GetID();
    int first = -1, second = -1;
    DK_Open_Empty_Item(&first);
    DK_Open_Empty_Item(&second);
    DK_Add_Standard_Attribute(second, 0x00080104);
    DK_Set_Value_From_String(second, 0x00080104, "cranio-caudal");
    DK_Add_Standard_Attribute(file, 0x00540220);
    DK_Set_Value_From_Int(file, 0x00540220, first);
    DK_Set_Next_Value_From_Int(file, 0x00540220, second);
    DK_Add_Standard_Attribute(file, 0x00081030);
    DICOMFileDataProvider provider(dicom);
    struct Case {
        const char* column;
        bool answered;
        std::string value;
    } cases[] = {
        {"Rows", true, "512"},
        {"PixelSpacing", true, "0.5\\0.5"},
        {"PatientsName", true, "Doe^John"},
        {"StudyDescription", true, ""},
        {"AccessionNumber", false, ""},
        {"PatientComments", true, std::string(1024, 'c')},
        {"ViewCodeSequenceMeaning", true, "cranio-caudal"},
        {"Status", true, "2NEW"},
        {"Foo", false, ""},
        {"patientid", false, ""},
        {"TransferSyntax", true, "1.2.840.10008.1.2.1"},
    };
    for (const Case& c : cases) {
        std::string value;
        EXPECT_EQ(provider.GetData(value, c.column), c.answered) << c.column;
        EXPECT_EQ(value, c.value) << c.column;
    }
    std::string date;
    EXPECT_TRUE(provider.GetData(date, "AccessDate"));
    EXPECT_EQ(date.size(), 8u);

    kvdkt::CDICOMFile whole(toolkit_.app);
    whole.Open(path.string(), false, true);
    unsigned char pixels[32] = {};
    EXPECT_FALSE(whole.GetPixelData(31, pixels)) << "too small a buffer";
    EXPECT_TRUE(whole.GetPixelData(32, pixels));
    EXPECT_EQ(pixels[31], 7);
    EXPECT_FALSE(whole.GetPixelData(0, pixels));
}

TEST_F(Kvdkt, ObjectsReportTheirFaultsInTheirOwnWords) {
    kvdkt::CDICOMObject undefined;
    EXPECT_EQ(Fault([&] { undefined.GetVR(0x00100010); }), "CDICOMObject::GetVR(long): Object not defined!");
    kvdkt::CDICOMFile missing(toolkit_.app);
    EXPECT_EQ(Fault([&] { missing.Open((root_.path() / "none.dcm").string(), true); }),
              "CDICOMFile::Open: Could not open file <" + (root_.path() / "none.dcm").string() + ">");
    std::ofstream(root_.path() / "junk.dcm") << "not a DICOM file at all";
    kvdkt::CDICOMFile junk(toolkit_.app);
    EXPECT_EQ(Fault([&] { junk.Open((root_.path() / "junk.dcm").string(), false); }),
              "CDICOMFile::Open: Unable to read in DICOM file (the file is shorter than the 128-byte preamble and the "
              "\"DICM\" prefix a DICOM file begins with)");
    EXPECT_EQ(junk.GetID(), -1);
    // a file cut short is told as cut short, whatever the parity of what is left of it
    fs::path whole = root_.path() / "whole.dcm";
    Attributes attributes = Image("1", 1, 1, 1);
    attributes[0x00104000] = std::string(1500, 'c');
    MakeFile(whole, attributes);
    for (int cut : {301, 300}) {
        fs::path cutPath = root_.path() / ("cut" + std::to_string(cut) + ".dcm");
        fs::copy_file(whole, cutPath);
        fs::resize_file(cutPath, fs::file_size(whole) - static_cast<std::uintmax_t>(cut));
        kvdkt::CDICOMFile cutFile(toolkit_.app);
        EXPECT_EQ(Fault([&] { cutFile.Open(cutPath.string(), true); }),
                  "CDICOMFile::Open: Unable to read in DICOM file (the file is cut short: it ends at byte " +
                      std::to_string(fs::file_size(cutPath)) + ", inside the value of (0010,4000))")
            << cut;
    }

    kvdkt::CDICOMMessage message;
    EXPECT_EQ(message.GetNumberOfAttributes(), 0u);
    EXPECT_EQ(Fault([&] { message.GetFirstVR(); }), "CDICOMObject::GetFirstVR: Sequence is empty");
    EXPECT_FALSE(message.GetVR(0x00100010).IsValid());
    kvdkt::CVR name = message.AddVR(0x0010, 0x0010, DK_VR_PN);
    name.SetVM("A", 1, false);
    name.AddVM("BB", 2);
    name.AddVM("C", 1);
    kvdkt::CVR joined = message.GetVR(0x00100010);
    EXPECT_EQ(joined.GetText(), "A\\BB\\C");
    EXPECT_EQ(joined.GetLength(), 6u) << "4 value bytes and 2 separators, as encoded";
    EXPECT_EQ(Fault([&] { message.AddVR(0x0010, 0x0010, DK_VR_PN); }),
              "CDICOMObject::AddVR: The dicom file already contains the given tag!");
    kvdkt::CVR privateTag = message.AddVR(0x0009, 0x0010, DK_VR_LO);
    EXPECT_TRUE(privateTag.IsValid());
    EXPECT_EQ(Fault([&] { joined.GetSQItemID(1); }), "CVR::GetSQItemID: Not an SQ attribute");
    kvdkt::CVR rows = message.AddVR(0x0028, 0x0010, DK_VR_US);
    unsigned short value = 512;
    rows.SetVM(&value, sizeof value, false);
    EXPECT_EQ(message.GetVR(0x0028, 0x0010).GetDataType(), kvdkt::kUInt16);
    kvdkt::CVR copy = joined;
    copy.Delete();
    EXPECT_FALSE(copy.IsValid());
    EXPECT_FALSE(message.GetVR(0x00100010).IsValid());
    EXPECT_EQ(joined.GetText(), "A\\BB\\C") << "a copy owns its own buffer";
}

// The provider keeps each column's answer: asked again, from one thread or eight at once, it
// answers every column as a provider asking the file the first time does, the value of an absent
// column left as it was; a copy, and the same file object opened on another file, read anew.
TEST_F(Kvdkt, TheFileProviderAnswersAgainAsTheFileDid) {
    Attributes first = Image("1", 1, 1, 1);
    first[0x00100010] = "Doe^John   ";
    first[0x00280030] = "0.5\\0.5";
    first[0x00280010] = "512";
    Attributes second = Image("2", 3, 4, 5);
    second[0x00100010] = "Roe^Jane";
    second[0x00081030] = "CHEST";
    second.erase(0x00080060);
    const fs::path a = root_.path() / "a.dcm", b = root_.path() / "b.dcm";
    MakeFile(a, first);
    MakeFile(b, second);
    std::vector<std::string> columns = {"Status", "Foo", "SOPInstanceUID", "ReferencedStudyComponent"};
    for (const auto& [column, path] : DICOMFileDataProvider::ColumnTable()) columns.push_back(column);
    using Answers = std::vector<std::pair<bool, std::string>>;
    auto ask = [&](const DICOMFileDataProvider& provider) {
        Answers answers;
        for (const std::string& column : columns) {
            std::string value = "<as it was>";
            bool answered = provider.GetData(value, column);
            answers.emplace_back(answered, value);
        }
        return answers;
    };
    // each column asked of a provider of its own: the file's answers, nothing kept
    auto fresh = [&](kvdkt::CDICOMFile& file) {
        Answers answers;
        for (const std::string& column : columns) {
            DICOMFileDataProvider provider(file);
            std::string value = "<as it was>";
            bool answered = provider.GetData(value, column);
            answers.emplace_back(answered, value);
        }
        return answers;
    };
    kvdkt::CDICOMFile file(toolkit_.app);
    file.Open(a.string(), true);
    const Answers ofA = fresh(file);
    EXPECT_EQ(ofA[1], std::make_pair(false, std::string("<as it was>")));
    EXPECT_EQ(ofA[2].second, first[0x00080018]);
    DICOMFileDataProvider provider(file);
    EXPECT_EQ(ask(provider), ofA);
    EXPECT_EQ(ask(provider), ofA) << "asked again";
    DICOMFileDataProvider copy(provider);
    EXPECT_EQ(ask(copy), ofA);

    file.Open(b.string(), true);
    const Answers ofB = fresh(file);
    EXPECT_NE(ofB, ofA);
    EXPECT_EQ(ask(provider), ofB) << "the file opened again";

    kvdkt::CDICOMFile other(toolkit_.app);
    other.Open(a.string(), true);
    DICOMFileDataProvider shared(other);
    // kept from one thread, then read by eight at once (the toolkit's value reads of one object
    // are not made for threads reading it side by side: the first asks stay on one thread)
    EXPECT_EQ(ask(shared), ofA);
    std::vector<Answers> got(8);
    std::vector<std::thread> threads;
    for (Answers& answers : got) threads.emplace_back([&] { answers = ask(shared); });
    for (std::thread& t : threads) t.join();
    for (const Answers& answers : got) EXPECT_EQ(answers, ofA);
}

}  // namespace
