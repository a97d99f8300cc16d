// DIMSE messages over loopback: our requestor into our acceptor, and dcmtk's echoscu, storescu
// and storescp against us.
#include "NetFixture.h"
#include "HeldStream.h"
#include "PdvChannel.h"

#include "dicora/dk_codecs.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>

namespace dicora::test {
namespace {

// CT Image Storage, the SOP class under which the test images are sent. Tests compare the
// (0000,0002) of a sent request with it, a value that ctStoreRequest leaves for the send to fill
// in.
constexpr const char* kCtClass = "1.2.840.10008.5.1.4.1.1.2";
// One UID serves for the command's (0000,1000) and the data set's (0008,0018). The tests look for
// it again in the response and in the file that storescp writes, so a change here has to reach
// both.
constexpr const char* kInstance = "1.2.826.0.1.3680043.9.7777.1.2.3";

// The pixel bytes of the test image: a pattern that shows shifted or lost PDVs.
std::vector<unsigned char> pixels(size_t n) {
    // The term i * 7 alone repeats after 256 bytes, and i / 251 adds one every 251 bytes so that
    // neighbouring stretches differ: byte 0 is 0, while byte 256 is 1792 + 1, masked to 1. Bytes
    // lost in a block of 256 therefore still show. The first six bytes are 00 07 0e 15 1c 23,
    // which dcmdump prints as the words 0700, 150e and 231c that the storescp tests search for.
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
    return v;
}

// Builds a C-STORE request (command 0x0001) around the given pixels and returns its message ID,
// which the caller frees. The checks are EXPECT because an ASSERT can't stand in a function that
// returns a value. The message ID and the SOP class of the command are not set here; the send
// supplies them, and the tests read them back afterwards.
int ctStoreRequest(const std::vector<unsigned char>& pixelBytes) {
    int msg = -1;
    EXPECT_EQ(DK_Open_Message(&msg, "STANDARD_CT", 0x0001), DK_NORMAL_COMPLETION);
    // Group 0000 belongs to the command, not to the data set. The acceptor's response carries this
    // UID back without setting it, which the round trip test checks.
    EXPECT_EQ(DK_Set_Value_From_String(msg, 0x00001000, kInstance), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_String(msg, 0x00080016, kCtClass), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_String(msg, 0x00080018, kInstance), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_String(msg, 0x00080060, "CT"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_String(msg, 0x00100010, "Doe^Jane"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_String(msg, 0x00100020, "P-17"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_String(msg, 0x0020000D, "1.2.826.0.1.3680043.9.7777.1"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_String(msg, 0x0020000E, "1.2.826.0.1.3680043.9.7777.1.2"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_UShortInt(msg, 0x00280002, 1), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_String(msg, 0x00280004, "MONOCHROME2"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_UShortInt(msg, 0x00280010, 100), DK_NORMAL_COMPLETION);
    // Rows are fixed at 100 and a pixel takes two bytes, so one column accounts for 200 bytes:
    // 40000 bytes give 200 columns, 12800 give 64 and 200 give a single one.
    EXPECT_EQ(DK_Set_Value_From_UShortInt(msg, 0x00280011, static_cast<unsigned short>(pixelBytes.size() / 200)),
              DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_UShortInt(msg, 0x00280100, 16), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_UShortInt(msg, 0x00280101, 16), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_UShortInt(msg, 0x00280102, 15), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_UShortInt(msg, 0x00280103, 0), DK_NORMAL_COMPLETION);
    // (7FE0,0010) is the highest tag in the message, so the pixels end the encoded data set.
    // Several tests rely on that: they compare the last bytes of what they received with the
    // image, and they stop a read at 7FDFFFFF to have everything but the pixels.
    EXPECT_EQ(DK_Set_Value_From_Buffer(msg, 0x7FE00010, pixelBytes.data(), pixelBytes.size()), DK_NORMAL_COMPLETION);
    return msg;
}

// "Deflated_List": CT in the deflated syntax only.
void addDeflatedCtList() {
    // The zero entry ends the array. Syntax list, service and service list refer to one another by
    // name, so they are made in this order. With no other syntax on the list, a peer has to
    // deflate or gets no CT context at all.
    const TRANSFER_SYNTAX deflated[] = {DEFLATED_EXPLICIT_LITTLE_ENDIAN, static_cast<TRANSFER_SYNTAX>(0)};
    ASSERT_EQ(DK_NewSyntaxList("Deflated_Only", deflated), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_NewServiceFromName("Deflated_CT", "STANDARD_CT", "Deflated_Only", 255, 255), DK_NORMAL_COMPLETION);
    const char* services[] = {"Deflated_CT", nullptr};
    ASSERT_EQ(DK_NewProposedServiceList("Deflated_List", services), DK_NORMAL_COMPLETION);
}

std::string text(int msg, uint32_t tag) {
    char buffer[256] = {};
    if (DK_Get_Value_To_String(msg, tag, sizeof buffer, buffer) != DK_NORMAL_COMPLETION) return "<none>";
    return buffer;
}

int us(int msg, uint32_t tag) {
    unsigned short v = 0;
    // The value is 0 to 65535 when it is there, so -1 can't be mistaken for one; a status that is
    // absent never passes for 0x0000.
    return DK_Get_Value_To_UShortInt(msg, tag, &v) == DK_NORMAL_COMPLETION ? v : -1;
}

// The bytes of a binary value, piece by piece.
std::vector<unsigned char> valueBytes(int msg, uint32_t tag) {
    std::vector<unsigned char> out;
    // The lambda captures nothing, since it has to convert to a plain function pointer; the vector
    // travels through the user argument instead. Pieces are appended in the order of the calls.
    auto receiver = [](int, uint32_t, void* user, int length, void* data, int, int) -> DK_STATUS {
        auto* v = static_cast<std::vector<unsigned char>*>(user);
        auto* b = static_cast<unsigned char*>(data);
        v->insert(v->end(), b, b + length);
        return DK_NORMAL_COMPLETION;
    };
    // A value that broke off halfway is thrown away, so the result is either the complete value or
    // empty. Tests print its size, and 0 there means the pixels have not been read yet.
    if (DK_Get_Value_To_Function(msg, tag, &out, receiver) != DK_NORMAL_COMPLETION) out.clear();
    return out;
}

// The data set lines of a dcmdump listing: no file meta group, no lengths.
std::string dataSetDump(const std::filesystem::path& file) {
    // The option +L makes dcmdump print long values completely. Without it the pixel data would be
    // cut short in both listings and a difference further back would go unseen.
    std::istringstream in(korvia::test::ToolOutput("/usr/bin/dcmdump -q +L " + file.string()));
    std::string line, out;
    while (std::getline(in, line)) {
        // Kept are the lines that begin with a tag at the left margin. Group 0002 goes because the
        // received file gets its own meta values, which need not match the source's.
        if (line.empty() || line[0] != '(' || line.rfind("(0002,", 0) == 0) continue;
        // What follows " #" is the length, the multiplicity and the name, and the length may
        // differ between two encodings of the same value. If a line has no such mark, find gives
        // npos and substr keeps all of it.
        size_t hash = line.find(" #");
        out += line.substr(0, hash) + "\n";
    }
    return out;
}

// Writes a received message as a DICOM file.
void writeAsFile(int msg, const std::filesystem::path& path) {
    ASSERT_EQ(DK_Message_To_File(msg, path.string().c_str()), DK_NORMAL_COMPLETION);
    // The meta group is filled in after the message has become a file, with class and instance
    // taken from the data set itself. They are what a reader of the file uses to identify the
    // object.
    ASSERT_EQ(DK_Set_Value_From_String(msg, 0x00020002, text(msg, 0x00080016).c_str()), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Value_From_String(msg, 0x00020003, text(msg, 0x00080018).c_str()), DK_NORMAL_COMPLETION);
    // Explicit VR little endian is set whatever syntax the message came in, so an object received
    // deflated is written out uncompressed and can be compared with its source in the same way.
    ASSERT_EQ(DK_Set_Value_From_String(msg, 0x00020010, "1.2.840.10008.1.2.1"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Value_From_String(msg, 0x00020012, "1.2.826.0.1.3680043.9.7777"), DK_NORMAL_COMPLETION);
    // Called once per block, it opens and closes the file each time. The first block truncates
    // with "wb", which replaces an older file, and later ones append with "ab". An empty block
    // counts as written, while a short write is reported back so that DK_Write_File fails.
    auto writer = [](const char* name, void*, int size, void* block, int first, int) -> DK_STATUS {
        FILE* f = std::fopen(name, first ? "wb" : "ab");
        if (!f) return DK_CANNOT_COMPLY;
        bool ok = size <= 0 || std::fwrite(block, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
        std::fclose(f);
        return ok ? DK_NORMAL_COMPLETION : DK_CANNOT_COMPLY;
    };
    ASSERT_EQ(DK_Write_File(msg, 0, nullptr, writer), DK_NORMAL_COMPLETION);
}

// An association to ARCHIVE on the list, or -1.
int openArchive(int app, const char* list, int port = g_port) {
    // The port is handed on by address, so the parameter copy serves as the variable. Its default,
    // g_port, is evaluated at each call and so takes the value it has at that moment; the relay
    // test passes its own port instead.
    int assoc = -1;
    return DK_Open_Association(app, &assoc, "ARCHIVE", &port, "127.0.0.1", list) == DK_NORMAL_COMPLETION ? assoc : -1;
}

// Opens an association to ARCHIVE on the list and stores the image count times, reading each answer.
void storeCtImages(int app, const char* list, const std::vector<unsigned char>& image, int count, int* assoc,
                   int port = g_port) {
    // The ID is stored in the caller's variable before the check, so the caller still has it for
    // closing or aborting when a later step here fails.
    ASSERT_GE(*assoc = openArchive(app, list, port), 0);
    for (int i = 0; i < count; ++i) {
        int request = ctStoreRequest(image);
        // One store is under way at a time: the request goes out, its answer is read, and only
        // then is the next one built. The acceptor can thus treat every image as a separate round,
        // and the image index in the message below tells which round failed.
        ASSERT_EQ(DK_Send_Request_Message(*assoc, request), DK_NORMAL_COMPLETION);
        DK_Free_Message(&request);
        int response = -1;
        char* service = nullptr;
        unsigned short command = 0;
        ASSERT_EQ(DK_Read_Message(*assoc, 10, &response, &service, &command), DK_NORMAL_COMPLETION) << i;
        DK_Free_Message(&response);
    }
}

// The same, then releases the association.
void storeCtImagesAndRelease(int app, const char* list, const std::vector<unsigned char>& image, int count,
                             int port = g_port) {
    int assoc = -1;
    // A failed ASSERT in the helper returns from the helper alone. This wrapper turns it into a
    // return from here too, so that no release is tried on an association that was never opened.
    ASSERT_NO_FATAL_FAILURE(storeCtImages(app, list, image, count, &assoc, port));
    EXPECT_EQ(DK_Close_Association(&assoc), DK_NORMAL_COMPLETION);
}

// Fixture for two applications in one process. The library isn't started by SetUp: each test calls
// startWith first, because the PDU size differs from test to test. The acceptor then runs on a
// second thread and sums up what it saw in a string or status, and the test thread compares that
// once at the end, after its own side is done.
class DimseTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        DkConfigRecord* r = netConfiguration();
        (void)r;
    }
    // Small PDUs make every data set cross several PDVs.
    void startWith(int maxPdu, bool autoEcho = true) {
        // Both values must be stored before the initialization, which gets configure as a plain
        // function pointer; a static function has no fixture to read them from. Each call sets
        // both, so nothing carries over from the test before.
        s_maxPdu = maxPdu;
        s_autoEcho = autoEcho;
        ASSERT_EQ(DK_Library_Initialization(configure, DicoraBuiltinDictionary, nullptr), DK_NORMAL_COMPLETION);
    }
    static DkConfigRecord* configure() {
        DkConfigRecord* r = netConfiguration();
        r->PDU_MAXIMUM_LENGTH = s_maxPdu;
        r->AUTO_ECHO_SUPPORT = s_autoEcho ? 1 : 0;
        // These UIDs make the deflated, RLE and JPEG lossless syntaxes known to the library; the
        // lists made by addDeflatedCtList and addCtList depend on them.
        r->DEFLATED_EXPLICIT_LITTLE_ENDIAN_SYNTAX = "1.2.840.10008.1.2.1.99";
        r->RLE_SYNTAX = "1.2.840.10008.1.2.5";
        r->JPEG_LOSSLESS_HIER_14_SYNTAX = "1.2.840.10008.1.2.4.70";
        r->MSG_INFO_FILE = DICORA_MSG_FILE;
        // Three kinds of trace go to the log file, because some tests search the text that log()
        // returns for particular lines.
        r->logDestination[4] = DK_LOG_DEST_FILE; // T2
        r->logDestination[5] = DK_LOG_DEST_FILE; // T3
        r->logDestination[9] = DK_LOG_DEST_FILE; // T7
        return r;
    }
    // ARCHIVE accepts on the listen socket, MODALITY requests; returns MODALITY's application.
    static void registerBothSides(int* modality) {
        // Both applications live in the same library instance, so a test that calls this needs its
        // acceptor on a thread of its own: opening an association blocks until the other side has
        // answered.
        int archive = -1, listen = -1;
        ASSERT_EQ(DK_Register_Application(&archive, "ARCHIVE"), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Register_Application(modality, "MODALITY"), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    }
    static inline int s_maxPdu = 16384;
    static inline bool s_autoEcho = true;
};

// Accepts one association on the acceptor side and returns its ID (or -1).
int acceptOne(const char* list, int seconds) {
    int app = -1, assoc = -1;
    // A wait that times out and an association that can't be accepted look alike to the caller,
    // both -1. The application ID the wait reports is dropped, as the tests have just one
    // accepting application.
    if (DK_Wait_For_Association(list, seconds, &app, &assoc) != DK_NORMAL_COMPLETION) return -1;
    if (DK_Accept_Association(assoc) != DK_NORMAL_COMPLETION) return -1;
    return assoc;
}

TEST_F(DimseTest, StoreRoundTripBetweenOurRequestorAndAcceptorWithManyPdvs) {
    startWith(4096);
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    const std::vector<unsigned char> image = pixels(40000); // about ten PDUs at 4 KiB

    // launch::async matters: a deferred task would not run before get(), and the open below would
    // have nobody to answer it. The future's destructor waits for the thread, so a test that
    // leaves early on a failed ASSERT does not pull the captured image from under it.
    auto acceptor = std::async(std::launch::async, [&]() -> std::string {
        int assoc = acceptOne("Storage_List", 10);
        if (assoc < 0) return "no association";
        int msg = -1;
        char* service = nullptr;
        unsigned short command = 0;
        if (DK_Read_Message(assoc, 10, &msg, &service, &command) != DK_NORMAL_COMPLETION) return "read failed";
        std::string got = std::string(service) + " " + std::to_string(command) + " " + text(msg, 0x00100010);
        std::vector<unsigned char> back = valueBytes(msg, 0x7FE00010);
        // Differences are added to the string and the work goes on. A lambda returning a string
        // can't hold an ASSERT, and stopping here would leave the requestor waiting for its
        // answer.
        if (back != image) got += " pixels differ";
        DK_Free_Message(&msg);
        int response = -1;
        // 0x8001 is the C-STORE response. Nothing else is set in it: the send supplies the message
        // ID answered and the instance UID from the request.
        DK_Open_Message(&response, "STANDARD_CT", 0x8001);
        if (DK_Send_Response_Message(assoc, 0x0000, response) != DK_NORMAL_COMPLETION) got += " response failed";
        DK_Free_Message(&response);
        // The requestor has nothing more to send, so this read meets its release. The status for
        // that is the 4002 at the end of the expected string.
        DK_STATUS last = DK_Read_Message(assoc, 10, &msg, &service, &command);
        got += " " + std::to_string(last);
        // Reading the release has already freed the association, so closing it must fail with an
        // invalid ID. Any other result means that an association was left behind.
        if (DK_Close_Association(&assoc) != DK_INVALID_ASSOCIATION_ID) got += " still open";
        return got;
    });

    int assoc = openArchive(modality, "Storage_List");
    ASSERT_GE(assoc, 0);
    int request = ctStoreRequest(image);
    ASSERT_EQ(DK_Send_Request_Message(assoc, request), DK_NORMAL_COMPLETION);
    // The send writes the message ID it chose into the caller's own message, so it can be read
    // here and compared with (0000,0120) of the answer. It must be fetched before the request is
    // freed.
    const int sentId = us(request, 0x00000110);
    // In (0000,0800) the value 0x0101 would say that no data set follows. Zero tells the peer to
    // expect one.
    EXPECT_EQ(us(request, 0x00000800), 0x0000);
    EXPECT_EQ(text(request, 0x00000002), kCtClass);
    DK_Free_Message(&request);

    int response = -1;
    char* service = nullptr;
    unsigned short command = 0;
    ASSERT_EQ(DK_Read_Message(assoc, 10, &response, &service, &command), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(service, "STANDARD_CT");
    EXPECT_EQ(command, 0x8001);
    EXPECT_EQ(us(response, 0x00000900), 0x0000);
    EXPECT_EQ(us(response, 0x00000120), sentId);
    EXPECT_EQ(text(response, 0x00001000), kInstance); // copied from the request
    DK_Free_Message(&response);
    // The release comes before acceptor.get(), since the acceptor's last read is waiting for it.
    // The other way round, that read would run into its timeout.
    EXPECT_EQ(DK_Close_Association(&assoc), DK_NORMAL_COMPLETION);

    // In order: the service, the command 0x0001, the patient name, and the status of the read that
    // met the release. Words about pixels, the response or an open association would appear
    // between or behind them.
    EXPECT_EQ(acceptor.get(), "STANDARD_CT 1 Doe^Jane 4002");
    std::string logText = log();
    EXPECT_NE(logText.find("Message (STANDARD_CT,C_STORE_RQ) sent on context 1"), std::string::npos);
    EXPECT_NE(logText.find("Group 0x0000 Elements:"), std::string::npos);
}

// A request's command goes in the PDU of its data set's first PDV, so that a peer reads one PDU
// for a small message; the PDU stays within the peer's maximum when the data set runs on.
TEST_F(DimseTest, ACommandSharesItsPduWithTheFirstDataSetPdv) {
    startWith(4096);
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    // With 200 bytes of pixels the whole request fits into one PDU; with 40000 the data set runs
    // on past the first one, which then has to stay within the 4096 of startWith.
    for (size_t size : {200u, 40000u}) {
        SCOPED_TRACE(size);
        const std::vector<unsigned char> image = pixels(size);
        // The promise is made anew in each round, because it can be fulfilled only once.
        std::promise<void> sent;
        std::future<void> sentOut = sent.get_future();
        auto acceptor = std::async(std::launch::async, [&]() -> std::string {
            int assoc = acceptOne("Storage_List", 10);
            if (assoc < 0) return "no association";
            DK_STATUS status;
            // The test looks at single PDVs, below the level of DK_Read_Message, so it claims the
            // association object itself. The claim is ended before the abort below takes the
            // association by its ID.
            DKI_Association* a = DKI_ClaimAssociation(assoc, "test", &status);
            if (!a) return "no claim";
            DUL_PDV* pdvs = nullptr;
            int count = 0;
            std::string got;
            if (DKI_ReadPdvs(a, 10, true, &pdvs, &count) != DK_NORMAL_COMPLETION) got = "read failed";
            uint32_t pduLength = 0;
            for (int i = 0; i < count; ++i) {
                got += std::string(pdvs[i].isDataSet ? " data" : " command") + (pdvs[i].last ? " last" : "");
                // A PDV item is its value plus 6 bytes: four of length, one of context ID and one
                // of control header. The sum over the items is what the negotiated maximum limits;
                // the PDU's own 6-byte header does not count towards it.
                pduLength += 6 + pdvs[i].length;
            }
            if (pduLength > 4096) got += " longer than the maximum";
            // The small request has its whole data set in the second PDV, and the pixels are the
            // last thing in it. They are therefore found by counting image.size() bytes back from
            // the end, whatever the encoding of the elements before.
            if (count == 2 && size < 1000 &&
                !std::equal(image.begin(), image.end(), pdvs[1].value + pdvs[1].length - image.size()))
                got += " pixels differ";
            DKI_EndClaim(assoc, DK_NORMAL_COMPLETION);
            // not before the whole request went out: unread bytes make the abort a reset, which
            // would fail the sending
            sentOut.wait_for(std::chrono::seconds(10));
            DK_Abort_Association(&assoc);
            return got;
        });
        int assoc = openArchive(modality, "Storage_List");
        ASSERT_GE(assoc, 0);
        int request = ctStoreRequest(image);
        // EXPECT rather than ASSERT: even after a failed send the promise below has to be
        // fulfilled, or the acceptor would sit out its ten seconds.
        EXPECT_EQ(DK_Send_Request_Message(assoc, request), DK_NORMAL_COMPLETION);
        sent.set_value();
        DK_Free_Message(&request);
        // both ends abort at once, so neither waits for the other to close
        DK_Abort_Association(&assoc);
        // Both sizes begin with a complete command followed by data in the same PDU. The small
        // data set is also marked last, while the large one has more PDVs to come.
        EXPECT_EQ(acceptor.get(), size < 1000 ? " command last data last" : " command last data");
    }
}

// The encoded bytes of a message's tags from start to end.
std::vector<unsigned char> encoded(int msg, uint32_t start, uint32_t end, TRANSFER_SYNTAX syntax) {
    std::vector<unsigned char> out;
    // Collects the blocks in order through the user pointer; an empty block adds nothing. If the
    // encoding fails, the bytes gathered so far are dropped, so no partial encoding gets compared.
    auto sink = [](int, void* user, int size, void* block, int, int) -> DK_STATUS {
        auto* v = static_cast<std::vector<unsigned char>*>(user);
        auto* b = static_cast<unsigned char*>(block);
        if (size > 0) v->insert(v->end(), b, b + size);
        return DK_NORMAL_COMPLETION;
    };
    if (DK_Message_To_Stream(msg, start, end, syntax, &out, sink) != DK_NORMAL_COMPLETION) out.clear();
    return out;
}

// Answers the oldest storage request with Success; "" or " response failed".
std::string answerStore(int assoc) {
    // The result is made to be appended to the acceptor's string: it adds nothing when all went
    // well, so the expected strings need no word for an answer that was sent.
    int response = -1;
    DK_Open_Message(&response, "STANDARD_CT", 0x8001);
    DK_STATUS status = DK_Send_Response_Message(assoc, 0x0000, response);
    DK_Free_Message(&response);
    return status == DK_NORMAL_COMPLETION ? "" : " response failed";
}

TEST_F(DimseTest, ReadToATagThenContinueIntoTheMessageOrAStream) {
    startWith(4096);
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    const std::vector<unsigned char> image = pixels(40000);
    std::promise<void> answered;

    auto acceptor = std::async(std::launch::async, [&]() -> std::string {
        int assoc = acceptOne("Storage_List", 10);
        if (assoc < 0) return "no association";
        std::string got;
        auto respond = [&] { got += answerStore(assoc); };
        int part = -1, whole = -1, msg = -1;
        char* service = nullptr;
        unsigned short command = 0;
        // The stop tag lies in the command group, which a read can't stop in. It is refused with
        // 4043 and takes nothing from the association, since the next call still gets the first
        // message.
        got += std::to_string(DK_Read_Message_To_Tag(assoc, 10, 0x0000FFFF, &part, &service, &command));
        // 1: to a tag before the pixels, on to the end; 2: read whole
        if (DK_Read_Message_To_Tag(assoc, 10, 0x7FDFFFFF, &part, &service, &command) != DK_NORMAL_COMPLETION)
            return got + " read to tag failed";
        // The stop at 7FDFFFFF lies behind the patient name and before the pixels, which gives
        // "Doe^Jane 0".
        got += " " + text(part, 0x00100010) + " " + std::to_string(valueBytes(part, 0x7FE00010).size());
        // While a message is half read its remaining bytes are next on the association, so another
        // read is refused, here with 4131, and the half-read message is left as it was.
        got += " " + std::to_string(DK_Read_Message(assoc, 10, &msg, &service, &command));
        // 0020,0000 lies before the stop already reached. Going back is refused with 4043 and
        // logged, and the text at the end of the test is looked for in that log. The continue that
        // follows still works.
        got += " " + std::to_string(DK_Continue_Read_Message_To_Tag(assoc, 0x00200000, &part));
        got += " " + std::to_string(DK_Continue_Read_Message(assoc, &part));
        // Nothing is left to read after the full continue, so a second one gives 4037.
        got += " " + std::to_string(DK_Continue_Read_Message(assoc, &part));
        respond();
        if (DK_Read_Message(assoc, 10, &whole, &service, &command) != DK_NORMAL_COMPLETION) return got + " whole failed";
        TRANSFER_SYNTAX syntax{};
        DK_Get_Message_Transfer_Syntax(whole, &syntax);
        // The comparison starts at group 0008 because the commands differ: each store has its own
        // message ID. Both messages are encoded in the syntax the second one arrived in, so equal
        // objects give equal bytes.
        if (encoded(part, 0x00080000, 0xFFFFFFFF, syntax) != encoded(whole, 0x00080000, 0xFFFFFFFF, syntax) ||
            valueBytes(part, 0x7FE00010) != image)
            got += " objects differ";
        respond();
        // 3: the rest into a stream
        if (DK_Read_Message_To_Tag(assoc, 10, 0x7FDFFFFF, &part, &service, &command) != DK_NORMAL_COMPLETION)
            return got + " third failed";
        std::vector<unsigned char> rest;
        auto sink = [](int, void* user, int size, void* block, int, int) -> DK_STATUS {
            auto* v = static_cast<std::vector<unsigned char>*>(user);
            auto* b = static_cast<unsigned char*>(block);
            if (size > 0) v->insert(v->end(), b, b + size);
            return DK_NORMAL_COMPLETION;
        };
        got += " " + std::to_string(DK_Continue_Read_Message_To_Stream(assoc, &part, &rest, sink));
        // A stream gets only what the stopped read had not yet taken, here the elements from group
        // 7FE0 on. The same range of the message that was read whole must give identical bytes.
        if (rest != encoded(whole, 0x7FE00000, 0xFFFFFFFF, syntax)) got += " stream differs";
        DK_Free_Message(&part);
        respond();
        // 4: freed half read: no continuing, no next read, but answers still go out
        if (DK_Read_Message_To_Tag(assoc, 10, 0x7FDFFFFF, &part, &service, &command) != DK_NORMAL_COMPLETION)
            return got + " fourth failed";
        // DK_Free_Message gets the address of its variable, so the number is copied first. The
        // continue below is then tried with the ID the message really had.
        int freed = part;
        DK_Free_Message(&part);
        got += " " + std::to_string(DK_Continue_Read_Message(assoc, &freed));
        got += " " + std::to_string(DK_Read_Message(assoc, 10, &msg, &service, &command));
        respond();
        // the freed message's rest is still ahead of any later message
        if (DK_Read_Message_To_Tag(assoc, 10, 0x7FDFFFFF, &part, &service, &command) == DK_MUST_CONTINUE_BEFORE_READING)
            got += " blocked";
        DK_Free_Message(&whole);
        // The requestor must have read the fourth answer before the connection is aborted, or the
        // abort could overtake it. No release can be awaited here, because reading stays blocked
        // by the freed message's rest.
        answered.get_future().wait();
        DK_Abort_Association(&assoc);
        return got;
    });

    int assoc = -1;
    // The variant without a release is used on purpose: the acceptor can't get past the half-read
    // fourth message to see one, so both sides end with an abort.
    ASSERT_NO_FATAL_FAILURE(storeCtImages(modality, "Storage_List", image, 4, &assoc));
    answered.set_value();
    // Traced by image: the first gives "4043 Doe^Jane 0 4131 4043 1 4037", the second adds nothing
    // when the objects agree, the third adds the stream's "1", and the fourth "4037 4131 blocked".
    EXPECT_EQ(acceptor.get(), "4043 Doe^Jane 0 4131 4043 1 4037 1 4037 4131 blocked");
    DK_Abort_Association(&assoc);
    EXPECT_NE(log().find("Can't continue.  Already read message past stop tag."), std::string::npos);
}

// The acceptor of `images` stores: each is read up to its pixel data, its rest handed to
// `stream` (which tells what went wrong, or ""), freed and answered; then the next read (the
// peer's release). The streams' statuses and tellings, and the last read's status.
std::string acceptStreamed(int images, const std::function<std::string(int assoc, int* part, int image)>& stream) {
    // Each round adds the callback's string, the outcome of the answer and one space. Two streams
    // that end with status 1, followed by the release, give "1 1 4002"; any complaint lands beside
    // the image it concerns.
    int assoc = acceptOne("Storage_List", 10);
    if (assoc < 0) return "no association";
    int part = -1;
    char* service = nullptr;
    unsigned short command = 0;
    std::string got;
    for (int i = 0; i < images; ++i) {
        if (DK_Read_Message_To_Tag(assoc, 10, 0x7FDFFFFF, &part, &service, &command) != DK_NORMAL_COMPLETION)
            return got + " read to tag failed";
        // The callback gets the address of the message ID because the continue functions take it
        // that way. The message must outlive the callback; it is freed just after it, and before
        // the answer goes out.
        got += stream(assoc, &part, i);
        DK_Free_Message(&part);
        got += answerStore(assoc) + " ";
    }
    return got + std::to_string(DK_Read_Message(assoc, 10, &part, &service, &command));
}

// A held stream's blocks, kept by their address as the stream hands them on and copied out only
// when it releases them: what lies under each one then is what the stream held.
struct Gathered {
    // Address and size of each block not yet released. The bytes belong to the stream, so an entry
    // may be read up to the end of Release and no later.
    std::vector<std::pair<const unsigned char*, int>> held;
    std::vector<unsigned char> rest;
    int blocks = 0, releases = 0;

    // Counts every call, but remembers only blocks that have bytes. Nothing is copied here: a copy
    // would hide a block whose memory was overwritten between its delivery and its release.
    static DK_STATUS Sink(int, void* user, int size, void* block, int, int) {
        auto* g = static_cast<Gathered*>(user);
        ++g->blocks;
        if (size > 0) g->held.emplace_back(static_cast<const unsigned char*>(block), size);
        return DK_NORMAL_COMPLETION;
    }
    static void Release(void* user) {
        auto* g = static_cast<Gathered*>(user);
        ++g->releases;
        // The copy is made now, in the order of delivery, and the list is emptied afterwards.
        // Release may come more than once in a stream, and an entry left behind would be copied
        // twice, from memory no longer held.
        for (auto [at, size] : g->held) g->rest.insert(g->rest.end(), at, at + size);
        g->held.clear();
    }
};

// Blocks of a held stream are kept by their address alone and copied only when released: the
// bytes under every one of them, the first too, must still be the data set's then.
TEST_F(DimseTest, AHeldStreamKeepsEveryBlockInPlaceUntilItsRelease) {
    startWith(4096);
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    const std::vector<unsigned char> image = pixels(40000);

    auto acceptor = std::async(std::launch::async, [&] {
        // the second image comes into a read-ahead the first one's held read left grown
        return acceptStreamed(2, [&](int assoc, int* part, int) {
            Gathered g;
            std::string got = std::to_string(
                dicora::DKI_Continue_Read_Message_To_Held_Stream(assoc, part, &g, Gathered::Sink, Gathered::Release));
            // At least two blocks must have come, with at least one release, and no block may be
            // outstanding once the call returns. Without the first condition, a stream that hands
            // on everything as a single block would pass and prove little.
            if (g.blocks < 2 || g.releases < 1 || !g.held.empty()) got += " not held block by block";
            // the pixel data element whole: its header, then the pixels as sent
            static const unsigned char kPixelTag[4] = {0xE0, 0x7F, 0x10, 0x00};
            // The element header is 8 bytes in implicit VR (tag and a four-byte length) and 12 in
            // explicit VR (tag, OW, two reserved bytes, length), and either may have been
            // negotiated. The size is tested first, which keeps the two comparisons inside the
            // vector.
            if ((g.rest.size() != image.size() + 8 && g.rest.size() != image.size() + 12) ||
                !std::equal(kPixelTag, kPixelTag + 4, g.rest.begin()) ||
                !std::equal(image.begin(), image.end(), g.rest.end() - static_cast<std::ptrdiff_t>(image.size())))
                got += " rest differs";
            return got;
        });
    });

    ASSERT_NO_FATAL_FAILURE(storeCtImagesAndRelease(modality, "Storage_List", image, 2));
    EXPECT_EQ(acceptor.get(), "1 1 4002");
}

// A held stream that leaves later fragments in the socket: blocks are written when released,
// a fragment from the socket partly read (its first bytes), its rest moved through a pipe of one
// page, which it fills, into the file.
struct ToFile {
    // State for one stream into a file: the target, the pipe between socket and file (pipe[0] is
    // read, pipe[1] written), and the blocks held until their release. The fromSocket count lets
    // the test see that the Socket callback was used at all.
    int fd = -1;
    int pipe[2] = {-1, -1};
    std::vector<std::pair<const unsigned char*, int>> held;
    int fromSocket = 0;
    bool failed = false;
    bool leaveSome = false;  // take half of each fragment, leave the rest to be dropped

    static DK_STATUS Sink(int, void* user, int size, void* block, int, int) {
        auto* f = static_cast<ToFile*>(user);
        if (size > 0) f->held.emplace_back(static_cast<const unsigned char*>(block), size);
        return DK_NORMAL_COMPLETION;
    }
    static void Release(void* user) {
        auto* f = static_cast<ToFile*>(user);
        // Blocks go to the file at its current position, in the order they came. A short write
        // only sets the flag, as Release has no status to return; the test looks at the flag
        // later.
        for (auto [at, size] : f->held)
            if (::write(f->fd, at, static_cast<size_t>(size)) != size) f->failed = true;
        f->held.clear();
    }
    static DK_STATUS Socket(void* user, dicora::DKI_SocketBytes* bytes, uint32_t length, int) {
        auto* f = static_cast<ToFile*>(user);
        ++f->fromSocket;
        // Blocks delivered earlier may still be held and unwritten. They precede this fragment in
        // the data set, so writing them later would put them behind it in the file.
        Release(user);  // what came before goes first
        unsigned char first[5];
        // A few bytes are taken by an ordinary read first, so that the pipe starts in the middle
        // of the fragment. A fragment shorter than five bytes is read completely and leaves
        // nothing for the pipe.
        const uint32_t head = std::min<uint32_t>(length, sizeof first);
        if (dicora::DKI_Socket_Read(bytes, first, head) != DK_NORMAL_COMPLETION) return DK_CANNOT_COMPLY;
        if (::write(f->fd, first, head) != static_cast<ssize_t>(head)) f->failed = true;
        // Normally all that remains is moved. With leaveSome it is half: for a fragment of 16005
        // bytes, 5 are read, 8000 go through the pipe and 8000 stay behind for the stream to drop.
        for (uint32_t rest = f->leaveSome ? (length - head) / 2 : length - head; rest > 0;) {
            // One round moves no more than the pipe can take, so the loop goes on by the amount
            // that was really moved.
            uint32_t moved = 0;
            if (dicora::DKI_Socket_To_Pipe(bytes, f->pipe[1], rest, &moved) != DK_NORMAL_COMPLETION)
                return DK_CANNOT_COMPLY;
            rest -= moved;
            // The pipe is emptied before the next round; left full, it could take nothing more
            // from the socket. splice may move less than asked, hence the inner loop. The null
            // offsets make it use and advance the file's own position, so that its output follows
            // what write put there.
            for (ssize_t n; moved > 0; moved -= static_cast<uint32_t>(n))
                if ((n = ::splice(f->pipe[0], nullptr, f->fd, nullptr, moved, 0)) <= 0) return DK_CANNOT_COMPLY;
        }
        return DK_NORMAL_COMPLETION;
    }
};

// An image larger than the read-ahead: its later fragments are left in the socket and come into
// the file whole and in order behind the blocks held before, through a pipe smaller than one of
// them. What a reader leaves of them is dropped, and the association goes on.
TEST_F(DimseTest, AHeldStreamLeavesLaterFragmentsInTheSocketForItsFile) {
    startWith(16384);
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    // Three MiB at 16 KiB per PDU come to more than 190 PDUs, enough for the later ones to be left
    // in the socket.
    const std::vector<unsigned char> image = pixels(std::size_t{3} << 20);
    const std::string path = (std::filesystem::path(::testing::TempDir()) / "held-to-file.bin").string();

    auto acceptor = std::async(std::launch::async, [&] {
        return acceptStreamed(2, [&](int assoc, int* part, int i) -> std::string {
            ToFile f;
            f.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (::pipe2(f.pipe, O_CLOEXEC) != 0) return " no pipe";
            ::fcntl(f.pipe[1], F_SETPIPE_SZ, 4096);
            // The first image is taken whole and compared; the second leaves half of each fragment
            // unread, to show that the stream skips over it.
            f.leaveSome = i == 1;
            std::string got = std::to_string(dicora::DKI_Continue_Read_Message_To_Held_Stream(
                assoc, part, &f, ToFile::Sink, ToFile::Release, ToFile::Socket));
            if (f.fromSocket == 0) got += " never from the socket";
            // Seeking to the end gives the file's length and so the size of the buffer. The pread
            // below names its own offset, so it does not matter where the position stands
            // afterwards.
            std::vector<unsigned char> rest(static_cast<size_t>(::lseek(f.fd, 0, SEEK_END)));
            // Only the first image's file can match, since the second one lacks bytes by design.
            // For the second, the proof is its status, the answer that still goes out, and the
            // release that is still recognised.
            if (i == 0 && (f.failed || ::pread(f.fd, rest.data(), rest.size(), 0) != static_cast<ssize_t>(rest.size()) ||
                           (rest.size() != image.size() + 8 && rest.size() != image.size() + 12) ||
                           !std::equal(image.begin(), image.end(),
                                       rest.end() - static_cast<std::ptrdiff_t>(image.size()))))
                got += " file differs";
            for (int fd : {f.fd, f.pipe[0], f.pipe[1]}) ::close(fd);
            ::unlink(path.c_str());
            return got;
        });
    });

    ASSERT_NO_FATAL_FAILURE(storeCtImagesAndRelease(modality, "Storage_List", image, 2));
    EXPECT_EQ(acceptor.get(), "1 1 4002");
}

bool sendAll(int socket, const unsigned char* data, size_t length) {
    while (length > 0) {
        // A send may take part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
        // whole test program.
        ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool receiveAll(int socket, unsigned char* data, size_t length) {
    while (length > 0) {
        // A return of 0 means the peer closed, and a negative one includes the receive timeout the
        // relay sets. Either gives false, even if part of the data has arrived; callers drop the
        // buffer then.
        ssize_t n = ::recv(socket, data, length, 0);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// What the PDVs of a P-DATA-TF PDU carry: 1 a command, 2 a data set, 3 both.
int pdvsCarry(const std::vector<unsigned char>& pdu) {
    int carry = 0;
    // Type 0x04 is P-DATA-TF. Association requests and releases also pass through the relay, and
    // they count as carrying nothing.
    if (pdu.empty() || pdu[0] != 0x04) return carry;
    // The items start behind the 6-byte PDU header. Requiring 6 more bytes makes sure that the
    // length, the context ID and the control header can all be read.
    for (size_t at = 6; at + 6 <= pdu.size();) {
        const size_t length =
            (size_t{pdu[at]} << 24) | (size_t{pdu[at + 1]} << 16) | (size_t{pdu[at + 2]} << 8) | pdu[at + 3];
        // The lowest bit of the control header tells a command fragment from a data set fragment.
        carry |= (pdu[at + 5] & 0x01) ? 1 : 2;
        // The item's length counts the context ID and the control header but not its own four
        // bytes. An item at 6 with length 102 is therefore followed by one at 112.
        at += 4 + length;
    }
    return carry;
}

// The stopped read ended with the read-ahead emptied, the rest of its last PDV still in it; the next
// PDU has arrived before the held stream goes on. It must be received behind that rest, which the
// stream hands on held, not over it. The second image: the first one's held read left the
// read-ahead grown, so no growing lets go of the rest first.
TEST_F(DimseTest, AHeldStreamKeepsTheStoppedReadsRestWhileTheNextPduArrives) {
    startWith(4096);
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    const std::vector<unsigned char> image = pixels(40000);

    // A relay in front of the acceptor: it holds back what follows the first PDU of the second data
    // set until the acceptor's read has stopped, then sends one PDU more and says so.
    int relayPort = 0;
    const int listener = korvia::test::ListenOnLoopback(relayPort, 1);
    ASSERT_GE(listener, 0);
    std::promise<void> stopped, nextSent;
    // Shared, because the relay thread waits on it through a captured copy of the state while the
    // acceptor thread fulfils the promise.
    std::shared_future<void> stoppedRead = stopped.get_future().share();
    auto relay = std::async(std::launch::async, [&, listener] {
        // The relay takes one connection and opens its own to the real acceptor. If the first
        // fails the second isn't tried, and both are then left alone except for the signal at the
        // end.
        const int from = ::accept(listener, nullptr, nullptr), to = from >= 0 ? connectTo(g_port) : -1;
        ::close(listener);
        bool held = false, told = false;
        int commands = 0;
        if (from >= 0 && to >= 0) {
            // a side that fails midway leaves the relay waiting no longer than this
            const timeval patience{20, 0};
            for (int s : {from, to}) ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            // each PDU goes at once, none waits for the acknowledgement of the one before
            const int noDelay = 1;
            ::setsockopt(to, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            // Answers go back unaltered on a thread of their own, as the relay's main loop may be
            // waiting at that time. It ends when the acceptor's side closes, and passes that on to
            // the requestor by shutting down its sending half.
            std::thread back([from, to] {
                unsigned char b[4096];
                for (ssize_t n; (n = ::recv(to, b, sizeof b, 0)) > 0 && sendAll(from, b, static_cast<size_t>(n));) {
                }
                ::shutdown(from, SHUT_WR);
            });
            std::vector<unsigned char> pdu(6);
            while (receiveAll(from, pdu.data(), 6)) {
                // Bytes 2 to 5 of the header hold the length in big-endian order. Forwarding whole
                // PDUs lets the relay stop exactly at a boundary between two of them.
                const size_t length = (size_t{pdu[2]} << 24) | (size_t{pdu[3]} << 16) | (size_t{pdu[4]} << 8) | pdu[5];
                pdu.resize(6 + length);
                if (!receiveAll(from, pdu.data() + 6, length) || !sendAll(to, pdu.data(), pdu.size())) break;
                // Tested before the branch that sets held, so it applies to the PDU after the held
                // one. That PDU has been sent on just above, which is what the promise reports; it
                // is told once, as a second set_value would throw.
                if (held && !told) {
                    nextSent.set_value();
                    // Counting commands finds the second store: commands reaches 2 with its
                    // request, and the data set bit makes sure that its first data PDV has gone
                    // out. Command and data may share a PDU or not, since a PDU with data alone
                    // adds 0 and leaves the count at 2. Once held is set, the counting stops.
                    told = true;
                } else if (const int carry = pdvsCarry(pdu); !held && (commands += carry & 1) == 2 && (carry & 2)) {
                    held = true;
                    stoppedRead.wait();
                }
                // Back to the size of a header, for the next receiveAll to fill.
                pdu.resize(6);
            }
            ::shutdown(to, SHUT_WR);
            back.join();
        }
        // If the connection ended early the acceptor would wait for this signal without end, so it
        // is given in any case.
        if (!told) nextSent.set_value();
        if (from >= 0) ::close(from);
        if (to >= 0) ::close(to);
    });

    auto acceptor = std::async(std::launch::async, [&]() -> std::string {
        int assoc = acceptOne("Storage_List", 10);
        if (assoc < 0) {
            // The relay may already be waiting for this promise, or come to it later. Each way out
            // of this lambda fulfils it, so the relay is not left hanging.
            stopped.set_value();
            return "no association";
        }
        int part = -1;
        char* service = nullptr;
        unsigned short command = 0;
        std::string got;
        for (int i = 0; i < 2; ++i) {
            const DK_STATUS read = DK_Read_Message_To_Tag(assoc, 10, 0x7FDFFFFF, &part, &service, &command);
            if (i == 1) {
                // Signalled whether or not the read succeeded, and then the thread waits until one
                // more PDU has been sent on. The held stream below thus starts with new bytes
                // already sent behind the rest it still has to hand out.
                stopped.set_value();
                nextSent.get_future().wait();
            }
            if (read != DK_NORMAL_COMPLETION) {
                // For the second image the promise is fulfilled already, and doing it again would
                // throw; so only a failure at the first image signals here.
                if (i == 0) stopped.set_value();
                return got + " read to tag failed";
            }
            Gathered g;
            got += std::to_string(
                dicora::DKI_Continue_Read_Message_To_Held_Stream(assoc, &part, &g, Gathered::Sink, Gathered::Release));
            // No exact length is asked for, just that the stream ends with the intact image. If
            // the next PDU had been received over the held rest, the pixels at the front would be
            // wrong.
            if (g.rest.size() < image.size() ||
                !std::equal(image.begin(), image.end(), g.rest.end() - static_cast<std::ptrdiff_t>(image.size())))
                got += " rest differs";
            DK_Free_Message(&part);
            got += answerStore(assoc) + " ";
        }
        return got + std::to_string(DK_Read_Message(assoc, 10, &part, &service, &command));
    });

    // The requestor connects to the relay's port in place of the acceptor's; nothing else differs
    // for it.
    ASSERT_NO_FATAL_FAILURE(storeCtImagesAndRelease(modality, "Storage_List", image, 2, relayPort));
    EXPECT_EQ(acceptor.get(), "1 1 4002");
    relay.get();
}

// Three images with different ends: a stop tag past the last element and a continue into a stream,
// the same stop continued by tag and then as a whole, and a plain read. The last one shows that
// the association is in step again after the first two.
TEST_F(DimseTest, AReadToATagThatMeetsTheEndFirstIsContinuedLikeAnyOther) {
    startWith(4096);
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    const std::vector<unsigned char> image = pixels(40000);

    auto acceptor = std::async(std::launch::async, [&]() -> std::string {
        int assoc = acceptOne("Storage_List", 10);
        if (assoc < 0) return "no association";
        std::string got;
        auto respond = [&] { got += answerStore(assoc); };
        auto sink = [](int, void* user, int size, void*, int, int) -> DK_STATUS {
            *static_cast<int*>(user) += 1 + size;
            return DK_NORMAL_COMPLETION;
        };
        // The sink adds 1 + size, so calls is above zero after even an empty block. The 0 in the
        // expected string therefore means the sink was never called.
        int part = -1, other = -1, calls = 0;
        char* service = nullptr;
        unsigned short command = 0;
        // nothing lies past the stop tag: the whole data set is read, the read still wants its continuation
        if (DK_Read_Message_To_Tag(assoc, 10, 0xFFFA0000, &part, &service, &command) != DK_NORMAL_COMPLETION)
            return "first read failed";
        // All 40000 pixel bytes are present, although the call was a read to a tag.
        got += std::to_string(valueBytes(part, 0x7FE00010).size());
        // Even with no bytes left over, the message counts as half read until it has been
        // continued, so this read gets the same 4131 as after any other stop.
        got += " " + std::to_string(DK_Read_Message(assoc, 10, &other, &service, &command));
        // The tag lies before the stop already passed and gives 4043. That refusal does not use up
        // the continuation, which the stream call then completes with 1.
        got += " " + std::to_string(DK_Continue_Read_Message_To_Tag(assoc, 0x7FDFFFFF, &part));
        got += " " + std::to_string(DK_Continue_Read_Message_To_Stream(assoc, &part, &calls, sink));
        got += " " + std::to_string(calls) + " " + text(part, 0x00100010);
        DK_Free_Message(&part);
        respond();
        if (DK_Read_Message_To_Tag(assoc, 10, 0xFFFA0000, &part, &service, &command) != DK_NORMAL_COMPLETION)
            return got + " second read failed";
        // A later stop tag is accepted, with nothing to read for it, and the message still wants
        // its final continue. That one gives 1, and the one after it 4037.
        got += " " + std::to_string(DK_Continue_Read_Message_To_Tag(assoc, 0xFFFB0000, &part));
        got += " " + std::to_string(DK_Continue_Read_Message(assoc, &part));
        got += " " + std::to_string(DK_Continue_Read_Message(assoc, &part));
        DK_Free_Message(&part);
        respond();
        got += " " + std::to_string(DK_Read_Message(assoc, 10, &other, &service, &command));
        DK_Free_Message(&other);
        respond();
        got += " " + std::to_string(DK_Read_Message(assoc, 10, &other, &service, &command));
        return got;
    });

    ASSERT_NO_FATAL_FAILURE(storeCtImagesAndRelease(modality, "Storage_List", image, 3));
    EXPECT_EQ(acceptor.get(), "40000 4131 4043 1 0 Doe^Jane 1 1 4037 1 4002");
}

TEST_F(DimseTest, DeflatedDataSetsAreReadWholeAndAcrossAStopAndContinue) {
    startWith(4096);
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    ASSERT_NO_FATAL_FAILURE(addDeflatedCtList());
    // zeros, then noise deflate cannot shrink: the first PDV inflates to more than one work
    // buffer, so a stop leaves compressed bytes unread, and the data set spans many PDUs
    std::vector<unsigned char> image(80000);
    uint32_t state = 7;
    // A linear congruential generator with a fixed seed gives the same noise in every run. The top
    // byte is taken because the low bits of such a generator repeat after short periods; the
    // unsigned arithmetic wraps by definition.
    for (size_t i = 40000; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);

    auto acceptor = std::async(std::launch::async, [&]() -> std::string {
        int assoc = acceptOne("Deflated_List", 10);
        if (assoc < 0) return "no association";
        std::string got;
        auto respond = [&] { got += answerStore(assoc); };
        int whole = -1, part = -1;
        char* service = nullptr;
        unsigned short command = 0;
        if (DK_Read_Message(assoc, 10, &whole, &service, &command) != DK_NORMAL_COMPLETION) return "read failed";
        TRANSFER_SYNTAX syntax{};
        DK_Get_Message_Transfer_Syntax(whole, &syntax);
        // The syntax goes into the string as its enum number, 104 in the expected result, so a
        // context accepted in another syntax would show.
        got += std::to_string(syntax) + " " + text(whole, 0x00100010);
        if (valueBytes(whole, 0x7FE00010) != image) got += " pixels differ";
        respond();
        // stops inside the data set, the second one just before the pixels
        if (DK_Read_Message_To_Tag(assoc, 10, 0x00100000, &part, &service, &command) != DK_NORMAL_COMPLETION)
            return got + " read to tag failed";
        got += " " + text(part, 0x00100010);
        got += " " + std::to_string(DK_Continue_Read_Message_To_Tag(assoc, 0x7FDFFFFF, &part));
        got += " " + text(part, 0x00100010) + " " + std::to_string(valueBytes(part, 0x7FE00010).size());
        got += " " + std::to_string(DK_Continue_Read_Message(assoc, &part));
        // Both are encoded in plain explicit little endian, which compares the contents and leaves
        // compression out of it.
        if (encoded(part, 0x00080000, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN) !=
            encoded(whole, 0x00080000, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN))
            got += " objects differ";
        DK_Free_Message(&part);
        respond();
        // the rest after a stop into a stream, inflated
        if (DK_Read_Message_To_Tag(assoc, 10, 0x7FDFFFFF, &part, &service, &command) != DK_NORMAL_COMPLETION)
            return got + " third failed";
        std::vector<unsigned char> rest;
        auto sink = [](int, void* user, int size, void* block, int, int) -> DK_STATUS {
            auto* v = static_cast<std::vector<unsigned char>*>(user);
            auto* b = static_cast<unsigned char*>(block);
            if (size > 0) v->insert(v->end(), b, b + size);
            return DK_NORMAL_COMPLETION;
        };
        got += " " + std::to_string(DK_Continue_Read_Message_To_Stream(assoc, &part, &rest, sink));
        // The sink gets inflated bytes in explicit little endian, not the compressed ones from the
        // wire, so they must equal that encoding of the whole message's last group.
        if (rest != encoded(whole, 0x7FE00000, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN)) got += " stream differs";
        DK_Free_Message(&part);
        DK_Free_Message(&whole);
        respond();
        got += " " + std::to_string(DK_Read_Message(assoc, 10, &whole, &service, &command));
        return got;
    });

    ASSERT_NO_FATAL_FAILURE(storeCtImagesAndRelease(modality, "Deflated_List", image, 3));
    EXPECT_EQ(acceptor.get(), "104 Doe^Jane <none> 1 Doe^Jane 0 1 1 4002");
}

TEST_F(DimseTest, AbortingAnAssociationReleasesTheRestOfAHalfReadMessage) {
    startWith(4096);
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    std::promise<void> sent;
    auto acceptor = std::async(std::launch::async, [&]() -> std::string {
        int assoc = acceptOne("Storage_List", 10);
        if (assoc < 0) return "no association";
        int part = -1;
        char* service = nullptr;
        unsigned short command = 0;
        // Stopping at group 0028 leaves the image attributes and the pixels unread, while the
        // patient name is already in the message.
        if (DK_Read_Message_To_Tag(assoc, 10, 0x00280000, &part, &service, &command) != DK_NORMAL_COMPLETION)
            return "read failed";
        // A readPosition that is not null means the message still has a place on the association
        // to go on from.
        std::string got = DKI_msgObjPtr(part)->readPosition ? "kept" : "none";
        // The request must have gone out completely before the abort, or the requestor's own send
        // could fail on the closed connection.
        sent.get_future().wait();
        DK_Abort_Association(&assoc);
        // The abort takes away the place to continue from, but not the message: its attributes
        // remain readable, a continue fails with 4026, and freeing it is still the caller's task.
        got += DKI_msgObjPtr(part)->readPosition ? " kept" : " released";
        got += " " + text(part, 0x00100010);
        got += " " + std::to_string(DK_Continue_Read_Message(assoc, &part));
        DK_Free_Message(&part);
        return got;
    });
    int assoc = -1, port = g_port;
    ASSERT_EQ(DK_Open_Association(modality, &assoc, "ARCHIVE", &port, "127.0.0.1", "Storage_List"),
              DK_NORMAL_COMPLETION);
    int request = ctStoreRequest(pixels(40000));
    ASSERT_EQ(DK_Send_Request_Message(assoc, request), DK_NORMAL_COMPLETION);
    DK_Free_Message(&request);
    sent.set_value();
    EXPECT_EQ(acceptor.get(), "kept released Doe^Jane 4026");
    DK_Abort_Association(&assoc);
}

TEST_F(DimseTest, ReadTimesOutOnAQuietAssociationAndSendFailuresLeaveItUsable) {
    startWith(16384);
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    std::promise<void> done;
    auto acceptor = std::async(std::launch::async, [&]() -> DK_STATUS {
        int assoc = acceptOne("Storage_List", 10);
        if (assoc < 0) return DK_SYSTEM_ERROR;
        int msg = -1;
        char* service = nullptr;
        unsigned short command = 0;
        // With a timeout of 0 the read only looks. The requestor puts nothing on the wire before
        // its release, so there is nothing to find and DK_TIMEOUT is due.
        DK_STATUS quiet = DK_Read_Message(assoc, 0, &msg, &service, &command);
        done.get_future().wait();
        DK_STATUS second = DK_Read_Message(assoc, 10, &msg, &service, &command); // the peer releases
        // One status stands for both reads: the second counts only if the first timed out as it
        // should.
        return quiet == DK_TIMEOUT ? second : quiet;
    });
    int assoc = -1, port = g_port;
    ASSERT_EQ(DK_Open_Association(modality, &assoc, "ARCHIVE", &port, "127.0.0.1", "CT_List"), DK_NORMAL_COMPLETION);
    // a service the association did not negotiate
    int echo = -1;
    ASSERT_EQ(DK_Open_Message(&echo, "STANDARD_ECHO", 0x0030), DK_NORMAL_COMPLETION);
    // CT_List has no verification, so no context can take the echo. It is refused before anything
    // is sent, and the log line checked at the end names the reason.
    EXPECT_EQ(DK_Send_Request_Message(assoc, echo), DK_UNACCEPTABLE_SERVICE);
    // a syntax no accepted context uses
    ASSERT_EQ(DK_Set_Message_Transfer_Syntax(echo, EXPLICIT_BIG_ENDIAN), DK_NORMAL_COMPLETION);
    TRANSFER_SYNTAX syntax{};
    EXPECT_EQ(DK_Get_Message_Transfer_Syntax(echo, &syntax), DK_NORMAL_COMPLETION);
    EXPECT_EQ(syntax, EXPLICIT_BIG_ENDIAN);
    EXPECT_EQ(DK_Reset_Message_Transfer_Syntax(echo), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_Message_Transfer_Syntax(echo, &syntax), DK_CALL_INVALID_NOW);
    DK_Free_Message(&echo);
    // a response with no request to answer
    int rsp = -1;
    ASSERT_EQ(DK_Open_Message(&rsp, "STANDARD_CT", 0x8001), DK_NORMAL_COMPLETION);
    // A response takes its message ID from a request that was received. None came on this
    // association, so a required attribute is missing.
    EXPECT_EQ(DK_Send_Response_Message(assoc, 0, rsp), DK_REQUIRED_ATTRIBUTE_MISSING);
    DK_Free_Message(&rsp);
    // a store in a syntax the CT context was not accepted in
    int store = ctStoreRequest(pixels(64));
    ASSERT_EQ(DK_Set_Message_Transfer_Syntax(store, EXPLICIT_BIG_ENDIAN), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Send_Request_Message(assoc, store), DK_UNACCEPTABLE_SERVICE);
    DK_Free_Message(&store);
    // The acceptor has to be reading again to meet the release, so it is let go before the close.
    done.set_value();
    // A normal release after four kinds of refused send shows that none of them damaged the
    // association.
    EXPECT_EQ(DK_Close_Association(&assoc), DK_NORMAL_COMPLETION);
    EXPECT_EQ(acceptor.get(), DK_ASSOCIATION_CLOSED);
    EXPECT_NE(log().find("Unable to find presentation context for STANDARD_ECHO message with no transfer syntax set"),
              std::string::npos);
}

// A list of CT in the given syntaxes plus verification.
void addCtList(const char* name, std::vector<TRANSFER_SYNTAX> syntaxes) {
    std::string base = name;
    // The vector is taken by value so that the terminating zero can be added without touching the
    // caller's list.
    syntaxes.push_back(static_cast<TRANSFER_SYNTAX>(0));
    ASSERT_EQ(DK_NewSyntaxList((base + "_Syntaxes").c_str(), syntaxes.data()), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_NewServiceFromName((base + "_CT").c_str(), "STANDARD_CT", (base + "_Syntaxes").c_str(), 255, 255),
              DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_NewServiceFromName((base + "_Echo").c_str(), "STANDARD_ECHO", nullptr, 255, 255), DK_NORMAL_COMPLETION);
    // These named strings must live as long as the pointer array that refers to them. All names
    // are built from the list's own, so several lists can exist side by side.
    std::string ct = base + "_CT", echo = base + "_Echo";
    const char* services[] = {ct.c_str(), echo.c_str(), nullptr};
    ASSERT_EQ(DK_NewProposedServiceList(name, services), DK_NORMAL_COMPLETION);
}

// A message goes out only in the syntax of the context it goes on: re-encoded through its own
// codec callbacks where they can, else refused before any byte with the association kept.
TEST_F(DimseTest, AMessageGoesOutOnlyInItsContextsSyntax) {
    startWith(16384);
    // The requestor proposes all three syntaxes and the acceptor's list allows just one, which
    // decides the syntax of the CT context in each of the two blocks below.
    ASSERT_NO_FATAL_FAILURE(addCtList("Three", {RLE, JPEG_LOSSLESS_HIER_14, EXPLICIT_LITTLE_ENDIAN}));
    ASSERT_NO_FATAL_FAILURE(addCtList("J70", {JPEG_LOSSLESS_HIER_14}));
    ASSERT_NO_FATAL_FAILURE(addCtList("Ele", {EXPLICIT_LITTLE_ENDIAN}));
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    const std::vector<unsigned char> image = pixels(100 * 64 * 2);
    // every message the acceptor reads: its command, and for a store whether the pixels came native
    auto serveOne = [&](const char* list) {
        // list is captured by value: it is a parameter of serveOne and gone when the thread uses
        // it. The image outlives the threads and is captured by reference.
        return std::async(std::launch::async, [&, list]() -> std::string {
            int assoc = acceptOne(list, 10);
            if (assoc < 0) return "no association";
            std::string got;
            for (;;) {
                int msg = -1;
                char* service = nullptr;
                unsigned short command = 0;
                DK_STATUS s = DK_Read_Message(assoc, 10, &msg, &service, &command);
                if (s != DK_NORMAL_COMPLETION) return got + std::to_string(s);
                // Commands are written in decimal, so an echo request, 0x0030, appears as 48 and a
                // store as 1.
                got += std::to_string(command) + " ";
                TRANSFER_SYNTAX syntax{};
                if (command == 0x0001 && DK_Get_Message_Transfer_Syntax(msg, &syntax) == DK_NORMAL_COMPLETION)
                    got += (syntax == EXPLICIT_LITTLE_ENDIAN && valueBytes(msg, 0x7FE00010) == image ? "native " : "other ");
                int response = -1;
                // Setting the top bit turns a request's command into its response's: 0x0030
                // becomes 0x8030 and 0x0001 becomes 0x8001. One loop can thus answer both.
                DK_Open_Message(&response, service, static_cast<unsigned short>(command | 0x8000));
                DK_Send_Response_Message(assoc, 0x0000, response);
                DK_Free_Message(&response);
                DK_Free_Message(&msg);
            }
        });
    };
    auto rleImage = [&](bool withCallbacks) {
        int native = ctStoreRequest(image), coded = -1;
        // The duplicate is compressed by the given RLE callbacks and keeps them. They are what a
        // later send uses to re-encode it, unless they are taken away below.
        EXPECT_EQ(DK_Duplicate_Message(native, &coded, RLE, DK_RLE_Compressor, DK_RLE_Decompressor), DK_NORMAL_COMPLETION);
        DK_Free_Message(&native);
        // held in RLE with no syntax asked for, as a message read from a file is
        EXPECT_EQ(DK_Reset_Message_Transfer_Syntax(coded), DK_NORMAL_COMPLETION);
        if (!withCallbacks) {
            EXPECT_EQ(DK_Register_Compression_Callbacks(coded, nullptr, nullptr), DK_NORMAL_COMPLETION);
        }
        return coded;
    };
    auto answered = [](int assoc) {
        int msg = -1;
        char* service = nullptr;
        unsigned short command = 0;
        DK_STATUS s = DK_Read_Message(assoc, 10, &msg, &service, &command);
        DK_Free_Message(&msg);
        return s;
    };
    {
        SCOPED_TRACE("only JPEG lossless .70 accepted");
        auto acceptor = serveOne("J70");
        int assoc = -1, port = g_port;
        ASSERT_EQ(DK_Open_Association(modality, &assoc, "ARCHIVE", &port, "127.0.0.1", "Three"), DK_NORMAL_COMPLETION);
        int rle = rleImage(false);
        // Going from RLE to the accepted syntax means decoding first. Without callbacks that is
        // impossible, and the status names what is missing.
        EXPECT_EQ(DK_Send_Request_Message(assoc, rle), DK_DECOMPRESSOR_REQUIRED);
        DK_Free_Message(&rle);
        rle = rleImage(true); // its RLE compressor cannot make .70
        EXPECT_NE(DK_Send_Request_Message(assoc, rle), DK_NORMAL_COMPLETION);
        DK_Free_Message(&rle);
        int native = ctStoreRequest(image);
        // The native image needs encoding only, so here it is the compressor that is missing.
        EXPECT_EQ(DK_Send_Request_Message(assoc, native), DK_COMPRESSOR_REQUIRED);
        DK_Free_Message(&native);
        int echo = -1;
        ASSERT_EQ(DK_Open_Message(&echo, "STANDARD_ECHO", 0x0030), DK_NORMAL_COMPLETION);
        EXPECT_EQ(DK_Send_Request_Message(assoc, echo), DK_NORMAL_COMPLETION); // still usable
        DK_Free_Message(&echo);
        EXPECT_EQ(answered(assoc), DK_NORMAL_COMPLETION);
        EXPECT_EQ(DK_Close_Association(&assoc), DK_NORMAL_COMPLETION);
        // The acceptor read one echo and the release. A single byte of the three refused stores
        // would have shown here as another command or an error.
        EXPECT_EQ(acceptor.get(), "48 4002");
    }
    {
        SCOPED_TRACE("only explicit little endian accepted");
        auto acceptor = serveOne("Ele");
        int assoc = -1, port = g_port;
        ASSERT_EQ(DK_Open_Association(modality, &assoc, "ARCHIVE", &port, "127.0.0.1", "Three"), DK_NORMAL_COMPLETION);
        int rle = rleImage(true); // decoded through its own decompressor
        // The same kind of message that was refused above goes out here, because its decompressor
        // can turn it into the native pixels that this context wants. The acceptor then finds them
        // equal to the original image.
        EXPECT_EQ(DK_Send_Request_Message(assoc, rle), DK_NORMAL_COMPLETION);
        DK_Free_Message(&rle);
        EXPECT_EQ(answered(assoc), DK_NORMAL_COMPLETION);
        EXPECT_EQ(DK_Close_Association(&assoc), DK_NORMAL_COMPLETION);
        EXPECT_EQ(acceptor.get(), "1 native 4002");
    }
}

TEST_F(DimseTest, TheNegotiatedWindowHoldsBackASecondRequestUntilTheAnswer) {
    startWith(16384);
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    const TRANSFER_SYNTAX syntaxes[] = {IMPLICIT_LITTLE_ENDIAN, static_cast<TRANSFER_SYNTAX>(0)};
    ASSERT_EQ(DK_NewSyntaxList("Implicit_Only", syntaxes), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_NewServiceFromName("Echo_Async", "STANDARD_ECHO", "Implicit_Only", 255, 255), DK_NORMAL_COMPLETION);
    const char* services[] = {"Echo_Async", nullptr};
    // The last two numbers ask for a window of two operations each way. The association gets the
    // smaller of what both sides allow, which is one here.
    ASSERT_EQ(DK_NewProposedServiceListAsync("Async_Echo", services, 2, 2), DK_NORMAL_COMPLETION);
    // the acceptor has no window of its own, so the association allows one request at a time
    auto acceptor = std::async(std::launch::async, [&]() -> DK_STATUS {
        int assoc = acceptOne("Echo_List", 10);
        if (assoc < 0) return DK_SYSTEM_ERROR;
        for (;;) {
            int msg = -1;
            char* service = nullptr;
            unsigned short command = 0;
            DK_STATUS s = DK_Read_Message(assoc, 10, &msg, &service, &command);
            if (s != DK_NORMAL_COMPLETION) return s;
            DK_Free_Message(&msg);
            int rsp = -1;
            DK_Open_Message(&rsp, "STANDARD_ECHO", 0x8030);
            s = DK_Send_Response_Message(assoc, 0x0000, rsp);
            DK_Free_Message(&rsp);
            if (s != DK_NORMAL_COMPLETION) return s;
        }
    });
    int assoc = -1, port = g_port;
    ASSERT_EQ(DK_Open_Association(modality, &assoc, "ARCHIVE", &port, "127.0.0.1", "Async_Echo"), DK_NORMAL_COMPLETION);
    int echo = -1;
    ASSERT_EQ(DK_Open_Message(&echo, "STANDARD_ECHO", 0x0030), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Send_Request_Message(assoc, echo), DK_NORMAL_COMPLETION);
    const int first = us(echo, 0x00000110);
    // The same message is sent again, so the ID from the first send is removed and the next send
    // assigns a new one.
    DK_Delete_Attribute(echo, 0x00000110);
    // The acceptor may have answered by now, but the answer has not been read on this side, and
    // the operation counts as open until then.
    EXPECT_EQ(DK_Send_Request_Message(assoc, echo), DK_MAX_OPERATIONS_EXCEEDED); // the window is one
    int msg = -1;
    char* service = nullptr;
    unsigned short command = 0;
    ASSERT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_NORMAL_COMPLETION);
    EXPECT_EQ(us(msg, 0x00000120), first);
    DK_Free_Message(&msg);
    DK_Delete_Attribute(echo, 0x00000110);
    ASSERT_EQ(DK_Send_Request_Message(assoc, echo), DK_NORMAL_COMPLETION); // the answer freed the window
    // With a first ID of 1, the refused send took 2 and this one has 3.
    EXPECT_EQ(us(echo, 0x00000110), first + 2); // the refused send had taken a number too
    ASSERT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_NORMAL_COMPLETION);
    DK_Free_Message(&msg);
    DK_Free_Message(&echo);
    EXPECT_EQ(DK_Close_Association(&assoc), DK_NORMAL_COMPLETION);
    EXPECT_EQ(acceptor.get(), DK_ASSOCIATION_CLOSED);
    EXPECT_EQ(DK_FreeServiceList("Async_Echo"), DK_NORMAL_COMPLETION);
}

// The acceptor's list has no verification, but the requestor proposes it and automatic echo
// support is on. The acceptor's code calls read once and gets the store that came after the echo;
// the echo's answer was sent while that read was waiting.
TEST_F(DimseTest, AnEchoOnAListWithoutVerificationIsAnsweredInsideTheRead) {
    startWith(16384);
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    auto acceptor = std::async(std::launch::async, [&]() -> std::string {
        int assoc = acceptOne("CT_List", 10);
        if (assoc < 0) return "no association";
        int msg = -1;
        char* service = nullptr;
        unsigned short command = 0;
        DK_STATUS s = DK_Read_Message(assoc, 10, &msg, &service, &command);
        if (s != DK_NORMAL_COMPLETION) return "read " + std::to_string(s);
        std::string got = std::string(service) + " " + std::to_string(command);
        DK_Free_Message(&msg);
        int rsp = -1;
        DK_Open_Message(&rsp, "STANDARD_CT", 0x8001);
        // A status other than success is used so that the requestor can check that it arrives
        // exactly as it was given.
        if (DK_Send_Response_Message(assoc, 0xB000, rsp) != DK_NORMAL_COMPLETION) got += " response failed";
        DK_Free_Message(&rsp);
        return got + " " + std::to_string(DK_Read_Message(assoc, 10, &msg, &service, &command));
    });
    int assoc = -1, port = g_port;
    ASSERT_EQ(DK_Open_Association(modality, &assoc, "ARCHIVE", &port, "127.0.0.1", "Storage_List"),
              DK_NORMAL_COMPLETION);
    int echo = -1;
    ASSERT_EQ(DK_Open_Message(&echo, "STANDARD_ECHO", 0x0030), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Send_Request_Message(assoc, echo), DK_NORMAL_COMPLETION);
    DK_Free_Message(&echo);
    int msg = -1;
    char* service = nullptr;
    unsigned short command = 0;
    // The echo's answer is read before the store is sent, so it can't have come from the
    // acceptor's own response code, which starts only after the store.
    ASSERT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_NORMAL_COMPLETION);
    EXPECT_EQ(command, 0x8030);
    EXPECT_EQ(us(msg, 0x00000900), 0x0000);
    DK_Free_Message(&msg);
    int store = ctStoreRequest(pixels(1000));
    ASSERT_EQ(DK_Send_Request_Message(assoc, store), DK_NORMAL_COMPLETION);
    DK_Free_Message(&store);
    ASSERT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_NORMAL_COMPLETION);
    EXPECT_EQ(command, 0x8001);
    EXPECT_EQ(us(msg, 0x00000900), 0xB000);
    DK_Free_Message(&msg);
    EXPECT_EQ(DK_Close_Association(&assoc), DK_NORMAL_COMPLETION);
    EXPECT_EQ(acceptor.get(), "STANDARD_CT 1 4002");
}

// Query answers follow one another unasked, and the reader lets a few gather when none is
// waiting: every answer still arrives in order, a poll between them returns at once without
// losing any, and the final answer ends the stream.
TEST_F(DimseTest, QueryAnswersArriveWholeAcrossGapsAndPolls) {
    // The service list is put in place before startWith, so that it is there when the library
    // initializes.
    setApplicationLines({"[Find_List]", "SERVICES_SUPPORTED", "1", "SERVICE_1", "STUDY_ROOT_QR_FIND"});
    startWith(16384);
    int modality = -1;
    ASSERT_NO_FATAL_FAILURE(registerBothSides(&modality));
    constexpr int kFirst = 10, kAll = 40;
    std::promise<void> polled;
    auto acceptor = std::async(std::launch::async, [&]() -> std::string {
        int assoc = acceptOne("Find_List", 10);
        if (assoc < 0) return "no association";
        int msg = -1;
        char* service = nullptr;
        unsigned short command = 0;
        if (DK_Read_Message(assoc, 10, &msg, &service, &command) != DK_NORMAL_COMPLETION) return "no request";
        DK_Free_Message(&msg);
        // Sends one C-FIND response. Status 0xFF00 means that more will follow, and such answers
        // carry a patient ID with their number; the final one, with 0x0000, has no match to
        // report.
        auto answer = [&](int i, unsigned status) {
            int rsp = -1;
            DK_Open_Message(&rsp, "STUDY_ROOT_QR_FIND", 0x8020);
            if (status != 0) DK_Set_Value_From_String(rsp, 0x00100020, ("P" + std::to_string(i)).c_str());
            DK_STATUS s = DK_Send_Response_Message(assoc, status, rsp);
            DK_Free_Message(&rsp);
            return s == DK_NORMAL_COMPLETION;
        };
        for (int i = 0; i < kFirst; ++i)
            if (!answer(i, 0xFF00)) return "answer " + std::to_string(i);
        // Ten answers have been sent and no more come until the poll is over. That makes the
        // reader's timeout certain and not a matter of speed.
        polled.get_future().wait(); // the rest only once the reader has found nothing waiting
        for (int i = kFirst; i < kAll; ++i)
            if (!answer(i, 0xFF00)) return "answer " + std::to_string(i);
        if (!answer(kAll, 0x0000)) return "final";
        return std::to_string(DK_Read_Message(assoc, 10, &msg, &service, &command));
    });
    int assoc = -1, port = g_port;
    ASSERT_EQ(DK_Open_Association(modality, &assoc, "ARCHIVE", &port, "127.0.0.1", "Find_List"), DK_NORMAL_COMPLETION);
    int request = -1;
    ASSERT_EQ(DK_Open_Message(&request, "STUDY_ROOT_QR_FIND", 0x0020), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Value_From_String(request, 0x00080052, "STUDY"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Send_Request_Message(assoc, request), DK_NORMAL_COMPLETION);
    DK_Free_Message(&request);
    std::vector<std::string> ids;
    int msg = -1;
    char* service = nullptr;
    unsigned short command = 0;
    for (;;) {
        // Reached with ten IDs just once, as every further pending answer makes the list longer;
        // the promise is therefore set a single time. The poll must report a timeout and leave the
        // answers that follow untouched.
        if (ids.size() == kFirst) {
            EXPECT_EQ(DK_Read_Message(assoc, 0, &msg, &service, &command), DK_TIMEOUT);
            polled.set_value();
        }
        ASSERT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_NORMAL_COMPLETION) << ids.size();
        EXPECT_EQ(command, 0x8020);
        const int status = us(msg, 0x00000900);
        // Numbers were given in sending order, so the list must read P0 to P39. A lost, doubled or
        // swapped answer shows up in the size or in the comparison after the loop.
        if (status == 0xFF00) ids.push_back(text(msg, 0x00100020));
        DK_Free_Message(&msg);
        if (status != 0xFF00) {
            EXPECT_EQ(status, 0x0000);
            break;
        }
    }
    ASSERT_EQ(ids.size(), static_cast<size_t>(kAll));
    for (int i = 0; i < kAll; ++i) EXPECT_EQ(ids[i], "P" + std::to_string(i));
    EXPECT_EQ(DK_Close_Association(&assoc), DK_NORMAL_COMPLETION);
    EXPECT_EQ(acceptor.get(), std::to_string(DK_ASSOCIATION_CLOSED));
}

// Adds the check for the dcmtk programs. GTEST_SKIP in SetUp keeps the test body from running, so
// a machine without them reports skipped tests, not failed ones.
class DimsePeerTest : public DimseTest {
protected:
    void SetUp() override {
        DimseTest::SetUp();
        for (const char* tool : {"echoscu", "storescu", "storescp", "dcmdump", "dump2dcm"})
            if (!haveProgram(tool)) GTEST_SKIP() << "dcmtk is not installed";
    }
};

TEST_F(DimsePeerTest, EchoscuIsAnsweredThroughReadAndResponse) {
    startWith(16384);
    int app = -1, listen = -1;
    ASSERT_EQ(DK_Register_Application(&app, "ARCHIVE"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    // The peer is a separate process, so the test can accept and read on its own thread, without
    // the second one that the loopback tests need.
    Peer echo({"/usr/bin/echoscu", "-aet", "ECHOER", "-aec", "ARCHIVE", "127.0.0.1", std::to_string(g_port)});
    int assoc = acceptOne("Storage_List", 10);
    ASSERT_GE(assoc, 0);
    int msg = -1;
    char* service = nullptr;
    unsigned short command = 0;
    ASSERT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(service, "STANDARD_ECHO");
    EXPECT_EQ(command, 0x0030);
    DK_Free_Message(&msg);
    int response = -1;
    ASSERT_EQ(DK_Open_Message(&response, "STANDARD_ECHO", 0x8030), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Send_Response_Message(assoc, 0x0000, response), DK_NORMAL_COMPLETION);
    DK_Free_Message(&response);
    EXPECT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_ASSOCIATION_CLOSED);
    // The read that met the release brought no message and leaves -1 behind, not the ID of the one
    // freed before.
    EXPECT_EQ(msg, -1);
    EXPECT_EQ(DK_Close_Association(&assoc), DK_INVALID_ASSOCIATION_ID); // freed by the read
    EXPECT_EQ(echo.wait(10), 0);
}

// A wait that ends before a connection's request came leaves the connection with the toolkit,
// off the listen socket: the caller is told it is there, to wait again for it. One refused on
// the wire is no longer waited for.
TEST_F(DimsePeerTest, ConnectionsWhoseRequestIsStillComingAreCounted) {
    startWith(16384);
    int app = -1, assoc = -1, listen = -1, waiting = -1;
    ASSERT_EQ(DK_Register_Application(&app, "ARCHIVE"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_Waiting_Connections(&waiting), DK_NORMAL_COMPLETION);
    EXPECT_EQ(waiting, 0);
    // A bare TCP connection that sends nothing: the toolkit takes it over from the listen socket
    // during the wait and then waits in vain for the request.
    const int peer = connectTo(g_port);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(DK_Wait_For_Association("CT_List", 1, &app, &assoc), DK_TIMEOUT);
    ASSERT_EQ(DK_Get_Waiting_Connections(&waiting), DK_NORMAL_COMPLETION);
    // One wait has timed out, yet the connection is still there and counted, which tells the
    // caller that another wait is worthwhile.
    EXPECT_EQ(waiting, 1);
    const unsigned char data[] = {4, 0, 0, 0, 0, 0};  // a P-DATA before any request
    ASSERT_EQ(::send(peer, data, sizeof data, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof data));
    // An association can't begin with P-DATA, so the wait must not succeed. What counts is that
    // the connection is gone from the tally afterwards.
    EXPECT_NE(DK_Wait_For_Association("CT_List", 2, &app, &assoc), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_Waiting_Connections(&waiting), DK_NORMAL_COMPLETION);
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(DK_Get_Waiting_Connections(nullptr), DK_NULL_POINTER_PARM);
    ::close(peer);
}

TEST_F(DimsePeerTest, VerificationOnlyAssociationIsServedInsideTheWait) {
    startWith(16384);
    int app = -1, assoc = -1, listen = -1;
    ASSERT_EQ(DK_Register_Application(&app, "ARCHIVE"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    // Three echoes on one association show that the wait serves it up to its release and does not
    // stop after the first request.
    Peer echo({"/usr/bin/echoscu", "-aet", "ECHOER", "-aec", "ARCHIVE", "--repeat", "3", "127.0.0.1",
               std::to_string(g_port)});
    // CT_List lacks verification: the echo association never reaches the caller
    EXPECT_EQ(DK_Wait_For_Association("CT_List", 4, &app, &assoc), DK_TIMEOUT);
    EXPECT_EQ(echo.wait(10), 0);
    EXPECT_NE(log().find("DICOM Echo association closed"), std::string::npos);
}

TEST_F(DimsePeerTest, StorescuIntoOurAcceptorGivesTheSentObject) {
    startWith(8192);
    // CT only in the deflated syntax, so storescu must deflate
    ASSERT_NO_FATAL_FAILURE(addDeflatedCtList());
    const auto source = dir() / "sent.dcm";
    writeFile(dir() / "sent.txt",
              "(0002,0002) UI =CTImageStorage\n(0002,0003) UI [1.2.826.0.1.3680043.9.7777.5]\n"
              "(0002,0010) UI =LittleEndianExplicit\n"
              "(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.826.0.1.3680043.9.7777.5]\n"
              "(0008,0060) CS [CT]\n(0010,0010) PN [Roe^Richard]\n(0010,0020) LO [ID-5]\n"
              "(0020,000d) UI [1.2.826.0.1.3680043.9.7777.6]\n(0020,000e) UI [1.2.826.0.1.3680043.9.7777.7]\n"
              "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 64\n(0028,0011) US 64\n"
              "(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n");
    // This first run checks that the attributes alone make a valid file. The block below then
    // writes it again with the pixels added.
    ASSERT_EQ(std::system(("/usr/bin/dump2dcm -q " + (dir() / "sent.txt").string() + " " + source.string()).c_str()), 0);
    // add pixel data: 64x64 16-bit
    {
        std::string dump = readFile(dir() / "sent.txt");
        std::vector<unsigned char> px = pixels(64 * 64 * 2);
        std::string raw(px.begin(), px.end());
        writeFile(dir() / "pixels.raw", raw);
        // With "=" before the value, dump2dcm reads the bytes from the named file. 64 rows of 64
        // two-byte pixels are the 8192 bytes written there.
        dump += "(7fe0,0010) OW =" + (dir() / "pixels.raw").string() + "\n";
        writeFile(dir() / "sent.txt", dump);
        ASSERT_EQ(std::system(("/usr/bin/dump2dcm -q " + (dir() / "sent.txt").string() + " " + source.string()).c_str()),
                  0);
    }
    int app = -1, listen = -1;
    ASSERT_EQ(DK_Register_Application(&app, "ARCHIVE"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    // The same file goes out twice: -xe makes storescu propose explicit little endian, -xd the
    // deflated syntax, each against a list that accepts it.
    for (auto [option, list] : {std::pair{"-xe", "Storage_List"}, std::pair{"-xd", "Deflated_List"}}) {
        SCOPED_TRACE(option);
        Peer store({"/usr/bin/storescu", "-aet", "MODALITY", "-aec", "ARCHIVE", option, "--max-pdu", "4096", "127.0.0.1",
                    std::to_string(g_port), source.string()});
        int assoc = acceptOne(list, 10);
        ASSERT_GE(assoc, 0);
        int msg = -1;
        char* service = nullptr;
        unsigned short command = 0;
        ASSERT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_NORMAL_COMPLETION);
        EXPECT_STREQ(service, "STANDARD_CT");
        EXPECT_EQ(command, 0x0001);
        int response = -1;
        ASSERT_EQ(DK_Open_Message(&response, "STANDARD_CT", 0x8001), DK_NORMAL_COMPLETION);
        // The answer goes out before the object is written to disk, so storescu does not have to
        // wait for that. The message stays valid until it is freed below.
        ASSERT_EQ(DK_Send_Response_Message(assoc, 0x0000, response), DK_NORMAL_COMPLETION);
        DK_Free_Message(&response);
        const auto received = dir() / (std::string("received") + option + ".dcm");
        writeAsFile(msg, received);
        DK_Free_Message(&msg);
        EXPECT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_ASSOCIATION_CLOSED);
        EXPECT_EQ(store.wait(10), 0);
        std::string want = dataSetDump(source);
        // Guards the comparison that follows: had dcmdump printed nothing for either file, two
        // empty listings would count as equal.
        ASSERT_NE(want.find("Roe^Richard"), std::string::npos);
        EXPECT_EQ(dataSetDump(received), want);
    }
}

TEST_F(DimsePeerTest, OurRequestorStoresAndEchoesIntoStorescp) {
    startWith(16384);
    int port = freePort();
    const auto out = dir() / "scp";
    std::filesystem::create_directories(out);
    Peer storescp({"/usr/bin/storescp", "-aet", "STORESCP", "--output-directory", out.string(), std::to_string(port)});
    // storescp needs a moment to start. Opening the association before it listens would fail for
    // reasons that have nothing to do with the test.
    ASSERT_TRUE(storescp.listening(port, 10));
    int app = -1;
    ASSERT_EQ(DK_Register_Application(&app, "MODALITY"), DK_NORMAL_COMPLETION);
    int assoc = -1;
    ASSERT_EQ(DK_Open_Association(app, &assoc, "STORESCP", &port, "127.0.0.1", "Storage_List"), DK_NORMAL_COMPLETION);

    int echo = -1;
    ASSERT_EQ(DK_Open_Message(&echo, "STANDARD_ECHO", 0x0030), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Send_Request_Message(assoc, echo), DK_NORMAL_COMPLETION);
    const int echoId = us(echo, 0x00000110);
    DK_Free_Message(&echo);
    int msg = -1;
    char* service = nullptr;
    unsigned short command = 0;
    ASSERT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_NORMAL_COMPLETION);
    EXPECT_EQ(command, 0x8030);
    // A foreign peer repeats the message ID in its answer, which shows that the command was
    // encoded so that others can read it.
    EXPECT_EQ(us(msg, 0x00000120), echoId);
    EXPECT_EQ(us(msg, 0x00000900), 0);
    DK_Free_Message(&msg);

    // 50000 bytes make 250 columns and need at least four PDUs of 16 KiB, so dcmtk also has to put
    // a data set together from several PDVs.
    const std::vector<unsigned char> image = pixels(50000);
    int request = ctStoreRequest(image);
    ASSERT_EQ(DK_Send_Request_Message(assoc, request), DK_NORMAL_COMPLETION);
    DK_Free_Message(&request);
    ASSERT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_NORMAL_COMPLETION) << log();
    EXPECT_EQ(command, 0x8001);
    EXPECT_EQ(us(msg, 0x00000900), 0);
    DK_Free_Message(&msg);
    EXPECT_EQ(DK_Close_Association(&assoc), DK_NORMAL_COMPLETION);

    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(out)) files.push_back(e.path());
    // One store must leave exactly one file, whose name storescp chooses; the test therefore lists
    // the directory instead of expecting a name.
    ASSERT_EQ(files.size(), 1u);
    std::string dump = korvia::test::ToolOutput("/usr/bin/dcmdump -q " + files[0].string());
    EXPECT_NE(dump.find("[Doe^Jane]"), std::string::npos);
    EXPECT_NE(dump.find(kInstance), std::string::npos);
    // Bytes 00 07, 0e 15 and 1c 23 read as little-endian words give 0700, 150e and 231c. Swapped
    // or shifted bytes would change the text at once.
    EXPECT_NE(dump.find("OW 0700\\150e\\231c"), std::string::npos) << dump; // first pixel words intact
}

TEST_F(DimsePeerTest, OurRequestorSendsADeflatedDataSetIntoStorescp) {
    startWith(16384);
    ASSERT_NO_FATAL_FAILURE(addDeflatedCtList());
    int port = freePort();
    const auto out = dir() / "scp";
    std::filesystem::create_directories(out);
    // The option +xd makes storescp accept the deflated syntax, the only one that Deflated_List
    // proposes for CT.
    Peer storescp({"/usr/bin/storescp", "-aet", "STORESCP", "+xd", "--output-directory", out.string(),
                   std::to_string(port)});
    ASSERT_TRUE(storescp.listening(port, 10));
    int app = -1;
    ASSERT_EQ(DK_Register_Application(&app, "MODALITY"), DK_NORMAL_COMPLETION);
    int assoc = -1;
    ASSERT_EQ(DK_Open_Association(app, &assoc, "STORESCP", &port, "127.0.0.1", "Deflated_List"), DK_NORMAL_COMPLETION);
    const std::vector<unsigned char> image = pixels(50000);
    int request = ctStoreRequest(image);
    ASSERT_EQ(DK_Send_Request_Message(assoc, request), DK_NORMAL_COMPLETION);
    DK_Free_Message(&request);
    int msg = -1;
    char* service = nullptr;
    unsigned short command = 0;
    ASSERT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_NORMAL_COMPLETION) << log();
    EXPECT_EQ(command, 0x8001);
    EXPECT_EQ(us(msg, 0x00000900), 0);
    DK_Free_Message(&msg);
    EXPECT_EQ(DK_Close_Association(&assoc), DK_NORMAL_COMPLETION);
    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(out)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    std::string dump = korvia::test::ToolOutput("/usr/bin/dcmdump -q " + files[0].string());
    EXPECT_NE(dump.find("[Doe^Jane]"), std::string::npos);
    EXPECT_NE(dump.find("OW 0700\\150e\\231c"), std::string::npos) << dump;
    // The file keeps the syntax of the association, so this shows that the data set crossed the
    // wire deflated. The pixel words above show that dcmtk could inflate it.
    EXPECT_NE(dump.find("=DeflatedLittleEndianExplicit"), std::string::npos) << dump; // stored as received
}

} // namespace
} // namespace dicora::test
