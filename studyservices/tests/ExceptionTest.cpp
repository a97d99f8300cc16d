// The print exceptions: status texts and categories, interpretations by object and operation.
#include <gtest/gtest.h>

#include "korvia/studyservices/DICOMException.h"

namespace korvia::studyservices {

namespace {

// A print exception with a status as if read from a response.
class WithStatus : public CDICOMPrintException {
public:
    // The base is given -1 in place of a message, and the fields are then filled by hand, so a
    // status can be tested without an association.
    explicit WithStatus(std::uint16_t status) : CDICOMPrintException(-1) {
        m_messageID = 7;
        m_status = status;
    }
};

// The exception is used and deleted through its base pointer, so the calls also check that the
// overrides are reached.
TEST(PrintException, TwoTextExceptionsReportTheirTexts) {
    CDICOMException* e = new CDICOMPrintException("Unable to N-CREATE the film session", "Timed out");
    std::string text;
    EXPECT_EQ(e->GetStatusText(text), 2);
    EXPECT_EQ(text, "Unable to N-CREATE the film session");
    EXPECT_EQ(e->GetInterpretation(text), 2);
    EXPECT_EQ(text, "Timed out");
    // Interpreting succeeds and sets the context, but leaves the given text in place: the second
    // GetInterpretation still answers "Timed out".
    EXPECT_TRUE(e->InterpretStatus(kBasicFilmBox, kNAction));
    EXPECT_EQ(e->GetContext(), "BasicFilmBox:NAction");
    e->GetInterpretation(text);
    EXPECT_EQ(text, "Timed out");
    // No response was read, so the message ID stays -1 and the two type IDs hold 65535, the
    // largest 16-bit value.
    EXPECT_EQ(e->GetMessageID(), -1);
    EXPECT_EQ(e->GetEventTypeID(), 65535);
    EXPECT_EQ(e->GetActionTypeID(), 65535);
    delete e;
}

// The category and the result of GetStatusText are separate codes: 0xB607 has category 4 but
// returns 1, while 0xC616 has category 4 and returns 2.
TEST(PrintException, StatusTextsAndCategories) {
    struct Case {
        std::uint16_t status;
        int category;
        int result;
        const char* start;
    };
    const Case cases[] = {
        {0x0000, 0, 0, "Success"},
        {0xB605, 1, 1, "Min ot max density"},
        {0xB607, 4, 1, "A DICOM Print-specific warning"},
        {0xC616, 4, 2, "A DICOM Print-specific failure"},
        {0x0108, 4, 4, "Unable to determine status"},
        {0xA700, 2, 2, "No resources"},
        {0xFE00, 3, 3, "Request cancelled"},
        {0xC611, 4, 2, "A DICOM Print-specific failure"},
    };
    for (const Case& c : cases) {
        WithStatus e(c.status);
        std::string text;
        EXPECT_EQ(GetStatusCategory(c.status), c.category) << std::hex << c.status;
        EXPECT_EQ(e.GetStatusText(text), c.result) << std::hex << c.status;
        // rfind from position 0 is a prefix test, so the rest of the text is free to change.
        EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
    }
}

TEST(PrintException, InterpretationsDependOnObjectAndOperation) {
    WithStatus create(0xB605);
    EXPECT_TRUE(create.InterpretStatus(kBasicFilmBox, kNCreate));
    std::string text;
    EXPECT_EQ(create.GetInterpretation(text), 1);
    EXPECT_EQ(text.rfind("Requested Min Density or Max Density outside", 0), 0u);

    // The same status as above has no interpretation for this operation. The call returns false
    // and leaves a fallback text, yet still sets the context.
    WithStatus action(0xB605);
    EXPECT_FALSE(action.InterpretStatus(kBasicFilmBox, kNAction));
    action.GetInterpretation(text);
    EXPECT_EQ(text, "Unable to interpret the error, or no additional interpretation applies");
    EXPECT_EQ(action.GetContext(), "BasicFilmBox:NAction");

    // 0xC605 has a meaning for setting a color image box and none for reading the printer, as the
    // next case shows.
    WithStatus color(0xC605);
    EXPECT_TRUE(color.InterpretStatus(kBasicColorImageBox, kNSet));
    color.GetInterpretation(text);
    EXPECT_EQ(text, "Insufficient memory in printer to store the image");

    WithStatus printer(0xC605);
    EXPECT_FALSE(printer.InterpretStatus(kPrinter, kNGet));
    EXPECT_EQ(printer.GetContext(), "Printer:NGet");
}

}  // namespace

}  // namespace korvia::studyservices
