// The builder wizard off screen: its two controls, the Finish flows against a protocol server of
// the test's own, the definition page's reading and writing, and the layouts page's operations.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QCheckBox>
#include <QTabWidget>
#include <QHeaderView>
#include <QTreeWidget>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>

#include "BuilderPages.h"
#include "DeskDialogs.h"
#include "DeskFixtures.h"
#include "GridView.h"
#include "SpinEdit.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/protocols/HPServerBridge.h"
#include "korvia/protocols/controls/PageNavigatorCtrl.h"
#include "korvia/protocols/controls/TickBox.h"
#include "korvia/test/QtApp.h"

namespace korvia::protocols::test {
namespace {

using builder::HPWizPropertySheet;
using controls::kVariantTrue;
using controls::OwnerDrawnRadioButton;
using controls::PageNavigatorCtrl;

// Qt widgets cannot be made before the application object, so a test calls this first; Wizard does
// it in its constructor.
QApplication& App() { return korvia::test::QtApp(); }

TEST(PageNavigator, ChecksEnablesAndPlacesItsButtons) {
    App();
    PageNavigatorCtrl navigator;
    EXPECT_EQ(navigator.CheckActivePage(1), S_OK);
    EXPECT_TRUE(navigator.Radio(1)->IsChecked());
    // There are three buttons, 0 to 2. Page 3 is accepted without an error and leaves none of them
    // checked.
    EXPECT_EQ(navigator.CheckActivePage(3), S_OK);
    for (long i = 0; i < 3; ++i) EXPECT_FALSE(navigator.Radio(i)->IsChecked()) << i;

    // In COM VARIANT_TRUE is -1, so the 1 passed here counts as false and the button is disabled.
    EXPECT_EQ(navigator.EnableNavigationToPage(0, 1), S_OK);
    EXPECT_FALSE(navigator.Radio(0)->isEnabled()) << "only VARIANT_TRUE enables";
    // A page that does not exist is passed over here without an error, whereas
    // SetRadioButtonCaption fails for button 3.
    EXPECT_EQ(navigator.EnableNavigationToPage(7, kVariantTrue), S_OK);
    EXPECT_EQ(navigator.SetFont("Arial", 0), E_INVALIDARG);
    EXPECT_EQ(navigator.SetFont(nullptr, 12), E_POINTER);
    EXPECT_EQ(navigator.SetRadioButtonCaption(0, nullptr), E_POINTER);
    EXPECT_TRUE(Failed(navigator.SetRadioButtonCaption(3, "x")));

    // a sink that fails keeps none of the later ones from hearing the event
    std::vector<long> pages;
    int applies = 0;
    // The throwing sinks are registered first, so they are called before the recording ones and
    // would cut them off if the exception got out of the loop.
    navigator.AdviseNavigate([](long) { throw std::runtime_error("sink"); });
    navigator.AdviseNavigate([&](long i) { pages.push_back(i); });
    navigator.AdviseApply([] { throw std::runtime_error("sink"); });
    navigator.AdviseApply([&] { ++applies; });
    // The click goes to the button inside the radio control, as a user's would, and must both
    // check it and report page 2.
    navigator.Radio(2)->InnerButton()->click();
    navigator.ApplyButton()->click();
    EXPECT_EQ(pages, std::vector<long>{2});
    EXPECT_EQ(applies, 1);
    EXPECT_TRUE(navigator.Radio(2)->IsChecked()) << "a click checks";

    navigator.resize(600, 50);
    navigator.show();
    // Showing and resizing only queue the layout work, so the events are run before positions are
    // read.
    App().processEvents();
    // Children 202 to 204 stand 135 pixels apart, counted from the right edge: 600 - 135 = 465,
    // then 330 and 195. Child 205 starts at the left edge.
    EXPECT_EQ(navigator.Child(202)->x(), 195);
    EXPECT_EQ(navigator.Child(203)->x(), 330);
    EXPECT_EQ(navigator.Child(204)->x(), 465);
    EXPECT_EQ(navigator.Child(205)->x(), 0);
    for (int id = 202; id <= 205; ++id) EXPECT_EQ(navigator.Child(id)->height(), 50) << id;
}

TEST(PageNavigator, TheRadioButtonsFaceShowsItsArrowAndCaption) {
    App();
    OwnerDrawnRadioButton radio;
    // The call succeeds, but 1 is not VARIANT_TRUE, so the button stays unchecked.
    EXPECT_EQ(radio.put_Checked(1), S_OK);
    EXPECT_FALSE(radio.IsChecked());
    EXPECT_EQ(radio.SetFont(nullptr, 12), E_POINTER);
    EXPECT_EQ(radio.SetFont("Arial", -1), E_INVALIDARG);
    // For a height of 24 the arrow's tip is at the middle, 12, with its base 6 above and 6 below.
    // A text height of 10 puts the caption at (24 - 10) / 2 = 7.
    const controls::RadioFace face = controls::RadioFaceFor(24, 10);
    EXPECT_EQ(face.arrow, QPolygon({QPoint(3, 6), QPoint(3, 18), QPoint(8, 12)}));
    EXPECT_EQ(face.caption, QPoint(12, 7));

    // Checked: the arrow is black on the light face; unchecked the face has no black at all.
    radio.resize(100, 24);
    // Paints the face into an image filled with red, so a pixel the control leaves out cannot pass
    // for black. The sampled pixel at 5, 12 lies inside the arrow, which reaches from 3 to 8 at
    // that height.
    auto paint = [&] {
        QImage image(100, 24, QImage::Format_RGB32);
        image.fill(Qt::red);
        QPainter painter(&image);
        radio.PaintFace(painter, QRect(0, 0, 100, 24));
        return image;
    };
    radio.put_Checked(kVariantTrue);
    EXPECT_EQ(paint().pixelColor(5, 12), QColor(Qt::black));
    radio.put_Checked(0);
    EXPECT_NE(paint().pixelColor(5, 12), QColor(Qt::black));
}

TEST(FlatControls, TheTickBoxStandsBesideItsTextOrCentredAndTicksInSevenStrokes) {
    App();
    const QRect cell(0, 0, 60, 17);
    // With a text the box starts 9 pixels in. Without one it is centred in the 60 pixels: (60 -
    // 16) / 2 = 22, less one is 21.
    EXPECT_EQ(controls::TickBoxRect(cell, true), QRect(9, 0, 16, 16));
    EXPECT_EQ(controls::TickBoxRect(cell, false), QRect(21, 0, 16, 16)) << "centred, one pixel to the left";
    // the tick from 9 right of and 3 below the box's corner: four strokes down to the left, three up
    const std::vector<QPoint> tops = {{0, 0}, {-1, 1}, {-2, 2}, {-3, 3}, {-4, 2}, {-5, 1}, {-6, 0}};
    for (const bool withText : {true, false})
        for (const bool ticked : {true, false}) {
            QImage image(cell.size(), QImage::Format_RGB32);
            image.fill(Qt::red);
            QPainter painter(&image);
            controls::PaintTickCell(painter, cell, QApplication::palette(), QColor(200, 220, 255), ticked,
                                    withText ? "Use" : "", Qt::black);
            // The painter is finished before the image is read.
            painter.end();
            const QRect box = controls::TickBoxRect(cell, withText);
            // With a text the box is at 9, 0, so the tick starts at 18, 3; without one it starts
            // at 30, 3.
            const QPoint start = box.topLeft() + QPoint(9, 3);
            int black = 0;
            for (const QPoint& top : tops)
                for (int y = 0; y < 3; ++y) black += image.pixelColor(start + top + QPoint(0, y)) == QColor(Qt::black);
            // Counts black only at the 21 places of the strokes. The text is black too, so
            // counting over the whole cell would not do.
            EXPECT_EQ(black, ticked ? 21 : 0) << withText << ticked;
            EXPECT_EQ(image.pixelColor(start + QPoint(1, 0)), QColor(Qt::white)) << "nothing right of the tick";
            EXPECT_EQ(image.pixelColor(box.left() + 3, box.bottom() - 3), QColor(Qt::white)) << "the box is white";
            EXPECT_EQ(image.pixelColor(cell.right(), 8), QColor(200, 220, 255)) << "the row's colour beside it";
            // the text starts 4 pixels right of the box
            int firstInk = -1;
            // Looks for the first column with dark pixels, beginning just right of the box's
            // frame. The row's colour is far too light to count as ink.
            for (int x = box.right() + 2; x < cell.width() && firstInk < 0; ++x)
                for (int y = 0; y < cell.height(); ++y)
                    if (image.pixelColor(x, y).lightness() < 100) firstInk = x;
            // QRect::right() is the last column inside the box, so four free pixels put the text
            // at right() + 5 at the earliest.
            if (withText) EXPECT_GE(firstInk, box.right() + 5) << "text beside the box";
            else EXPECT_LT(firstInk, 0);
        }
}

// The viewer as the sheet sees it.
class FakeSubscriber : public HPSubscriber {
public:
    // Keeps the protocol as text, because the sheet goes on changing the node after the preview.
    void ApplyHP(xmlNodePtr protocol, bool createNew, int group) override {
        applied.push_back({NodeXml(protocol), createNew, group});
    }
    bool CanApply() override { return canApply; }
    // Answers a capture with one screen of two blank cells side by side. The returned element
    // belongs to the document held in captured, so it stays valid until the next capture or the
    // end of the fake.
    void CaptureCurrentPG(xmlNodePtr& element, xmlNodePtr, xmlNodePtr, bool& related) override {
        std::string group = Group(Screen(1, 2, Blank() + Blank()));
        // The group is parsed on its own here, without a parent to give it the namespace, so the
        // declaration is put right behind the tag's name.
        group.insert(std::string("<PresentationGroup").size(), " xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol'");
        captured = Parse(group);
        element = captured ? captured->Root() : nullptr;
        related = capturedPriors;
    }
    void GetOperationFilterTagValues(xmlNodePtr) override {}
    void EditHP(xmlNodePtr, WindowHandle, bool) override {}
    // The name is recorded before the optional failure, so a test can tell that the call was made
    // either way.
    void UpdateHP(xmlNodePtr protocol) override {
        updated.push_back(GetAttribute(protocol, "Name").value_or(""));
        if (failUpdate) throw KorviaException("Failed to update user's MRU protocols list.");
    }
    WindowHandle GetBuilderParent() override { return nullptr; }
    // One pair for each closing: saved or applied first, cancelled second. An empty list therefore
    // means that the builder is still open.
    void OnBuilderClosed(WindowHandle, bool wasApplied, bool cancelled) override { closed.push_back({wasApplied, cancelled}); }

    struct Apply {
        std::string xml;
        bool createNew;
        int group;
    };
    // These three steer the fake: whether a study is open to apply to or capture from, whether
    // updating the user's recent list fails, and whether a capture reports that prior studies were
    // blanked.
    bool canApply = true;
    bool failUpdate = false;
    bool capturedPriors = false;
    ComPtr<XmlDocument> captured;
    std::vector<Apply> applied;
    std::vector<std::string> updated;
    std::vector<std::pair<bool, bool>> closed;
};

// A sheet over one protocol with every question answered from the test.
struct Wizard {
    // Parses the protocol, opens a sheet over its root and replaces the sheet's prompts before
    // showing it. No dialog then waits for a user; what would have been shown is collected in
    // messages and questions instead.
    Wizard(const std::string& protocolXml, const std::string& user, bool isNew) {
        App();
        document = Parse(protocolXml);
        sheet = std::make_unique<HPWizPropertySheet>(user, document->Root(), &viewer, "HP Builder", nullptr, 0, isNew);
        sheet->prompts.message = [this](const std::string& text, const std::string&, int) { messages.push_back(text); };
        sheet->prompts.askYesNo = [this](const std::string& text, const std::string&) {
            questions.push_back(text);
            return yes;
        };
        // Message and detail are joined with a bar, message first, so Said can still recognise the
        // text by its beginning.
        sheet->prompts.exception = [this](const KorviaException& e, const std::string&) {
            messages.push_back(e.GetMessage() + "|" + e.GetDetail());
        };
        // An empty exportTo stands for a user who cancelled the file dialog.
        sheet->prompts.chooseExportFile = [this](const std::string&) { return exportTo; };
        // A fixed time makes the creation and modification stamps comparable as text.
        sheet->now = [] { return std::string("2030-01-02T03:04:05Z"); };
        sheet->show();
    }
    xmlNodePtr Protocol() const { return document->Root(); }
    // Page 2 is made the active page before it is handed out, since opening the page sets up its
    // choices. Page 0 is the definition and page 1 the layouts.
    builder::HPWizSavingPage& Saving() {
        sheet->SetActivePage(2);
        return sheet->SavingPage();
    }
    // Compares only the beginning of each message with the text of that number, because an
    // exception's message has its detail behind it.
    bool Said(unsigned id) const {
        const std::string text = builder::BuilderText(id);
        for (const std::string& m : messages)
            if (m.rfind(text, 0) == 0) return true;
        return false;
    }

    FakeSubscriber viewer;
    ComPtr<XmlDocument> document;
    // Declared after the viewer and the document, which it points into, so it is destroyed before
    // them.
    std::unique_ptr<HPWizPropertySheet> sheet;
    std::vector<std::string> messages, questions;
    bool yes = true;
    std::optional<std::string> exportTo;
};

// Reads the XML template that a new protocol starts from. The stream iterators take the file as it
// is, white space included; a file that cannot be opened gives an empty string.
std::string Template() {
    std::ifstream in(platform::ShareDir() / "XML" / "HP-Protocol.xml");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A stored protocol with a creator and with a matched image in every image list, to show what
// saving and exporting do with such images.
std::string WithImages(const std::string& name, const std::string& creator, const std::string& uid) {
    const std::string matched = "<MatchingImages><ImageInfo SOPInstanceUID='1.2.3'/></MatchingImages>";
    std::string p = Alone(Protocol(name, "", Group(Screen(1, 1, DisplaySet(1))) + Group(Screen(1, 1, Residual()), true),
                                   "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", uid));
    p.insert(p.find(" UID="), " CreatedBy='" + creator + "'");
    // Replaces each empty MatchingImages element, 17 characters long. The replacement contains no
    // such empty element, so the loop comes to an end.
    for (std::size_t at; (at = p.find("<MatchingImages/>")) != std::string::npos;) p.replace(at, 17, matched);
    return p;
}

TEST(BuilderFinish, ANewProtocolIsInsertedWithAFreshUidItsDatesAndNoMatchedImages) {
    DeskServer server;
    Wizard w(Template(), "ann", true);
    // the template's residual group holds a matched image, as after a preview
    AppendElement(SelectSingleNode(w.Protocol(), "hp:PresentationGroupSequence//hp:MatchingImages"), "ImageInfo");
    builder::HPWizSavingPage& saving = w.Saving();
    EXPECT_FALSE(saving.update->isEnabled()) << "a new protocol cannot be updated";
    EXPECT_TRUE(saving.createNew->isChecked());
    // Finish without a name shows a message and leaves the builder open; the same sheet is then
    // finished a second time with the name filled in.
    w.sheet->OnFinish();
    EXPECT_TRUE(w.Said(2050)) << "a name is needed";
    ASSERT_TRUE(w.viewer.closed.empty());

    saving.nameEdit->setText("Knee");
    w.sheet->OnFinish();
    ASSERT_EQ(w.viewer.closed.size(), 1u) << ::testing::PrintToString(w.messages);
    // Closed as saved, not as cancelled.
    EXPECT_EQ(w.viewer.closed[0], std::make_pair(true, false));
    EXPECT_EQ(w.viewer.updated, std::vector<std::string>{"Knee"});
    // The new UID is written into the wizard's own document, which is also what names the file on
    // the server. The pattern allows only upper-case hex digits.
    const std::string uid = GetAttribute(w.Protocol(), "UID").value_or("");
    EXPECT_TRUE(std::regex_match(uid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << uid;
    EXPECT_NE(uid, "00000000-0000-0000-0000-000000000000");
    // the server keeps the wizard's UID
    std::ifstream in(server.Root() / "hpstore" / "protocols" / (uid + ".xml"));
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(stored.empty()) << "not on the server";
    EXPECT_NE(stored.find("Name=\"Knee\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("CreationDateAndTime=\"2030-01-02T03:04:05Z\""), std::string::npos) << "inserted with its date";
    EXPECT_NE(stored.find("CreatedBy=\"ann\""), std::string::npos) << stored;
    // the stamps are UTC with their zone, as the stored protocols carry them
    EXPECT_TRUE(std::regex_match(HPWizPropertySheet::UtcTimeText(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << HPWizPropertySheet::UtcTimeText();
    EXPECT_EQ(stored.find("ImageInfo"), std::string::npos) << "matched images are never saved";
}

// A failure after the protocol was stored is shown, but the save stands: no question whether to
// leave after a failed save, the UID stays, and the builder closes as saved.
TEST(BuilderFinish, AFailureAfterTheSaveIsShownAndTheSaveStands) {
    DeskServer server;
    Wizard w(Template(), "ann", true);
    // The viewer's recent list is updated after the server has stored the protocol, so failing
    // there gives an error that comes too late to undo the save.
    w.viewer.failUpdate = true;
    // If the sheet did ask whether to leave, this No would keep it open and the check on closed
    // would fail.
    w.yes = false;
    w.Saving().nameEdit->setText("Knee");
    w.sheet->OnFinish();
    EXPECT_EQ(w.messages.size(), 1u) << ::testing::PrintToString(w.messages);
    EXPECT_TRUE(w.questions.empty()) << ::testing::PrintToString(w.questions);
    ASSERT_EQ(w.viewer.closed.size(), 1u);
    EXPECT_EQ(w.viewer.closed[0], std::make_pair(true, false));
    const std::string uid = GetAttribute(w.Protocol(), "UID").value_or("");
    EXPECT_TRUE(server.Stored(uid)) << uid;
}

TEST(BuilderFinish, AnUpdateKeepsTheCreationDateAndAnotherUsersProtocolIsRefusedByPageAndServer) {
    DeskServer server;
    // Used for all three parts of the test; each one first stores the protocol again under the
    // creator it needs.
    const char* kUid = "44444444-2222-3333-4444-55555555555A";
    const std::string me = "ann";  // a Korvia login, not the account the test runs as
    {
        // the creator updates: UID and creation date stay, the modification is stamped
        server.Store(kUid, WithImages("Chest", me, kUid));
        Wizard w(WithImages("Chest", me, kUid), me, false);
        // For the protocol's own creator the saving page opens on update, not on create new.
        EXPECT_TRUE(w.Saving().update->isChecked());
        w.sheet->OnFinish();
        ASSERT_EQ(w.viewer.closed.size(), 1u) << ::testing::PrintToString(w.messages);
        EXPECT_EQ(GetAttribute(w.Protocol(), "UID"), kUid);
        const std::string stored = server.StoredText(kUid);
        // The creation date is the one the fixture protocol came with, while the modification
        // carries the wizard's fixed time.
        EXPECT_NE(stored.find("CreationDateAndTime=\"2004-09-24T22:51:12Z\""), std::string::npos) << stored;
        EXPECT_NE(stored.find("ModifiedDateAndTime=\"2030-01-02T03:04:05Z\""), std::string::npos) << stored;
    }
    server.Store(kUid, WithImages("Chest", "alice", kUid));
    {
        // another user's protocol opens for a new one; update is refused on Finish
        Wizard w(WithImages("Chest", "alice", kUid), me, false);
        builder::HPWizSavingPage& saving = w.Saving();
        // Create new is preselected for another user's protocol. Update can still be chosen, and
        // the refusal comes when Finish is pressed.
        EXPECT_TRUE(saving.createNew->isChecked());
        EXPECT_TRUE(saving.update->isEnabled());
        saving.update->click();
        w.sheet->OnFinish();
        EXPECT_TRUE(w.Said(2087));
        EXPECT_TRUE(w.viewer.closed.empty());
        // create new with the unchanged name (in another case) is refused too
        saving.createNew->click();
        // "CHEST" against the stored "Chest": names are compared without regard to case, so this
        // is still the old name.
        saving.nameEdit->setText("CHEST");
        w.sheet->OnFinish();
        EXPECT_TRUE(w.Said(2085));
    }
    server.Store(kUid, WithImages("Chest", "bob", kUid));
    {
        // a client that believes it is the creator still meets the server's refusal
        Wizard w(WithImages("Chest", "alice", kUid), "alice", false);
        w.yes = false;  // stay in the builder after the failure
        w.sheet->OnFinish();
        EXPECT_TRUE(w.Said(2076)) << ::testing::PrintToString(w.messages);
        EXPECT_EQ(w.questions.back(), builder::BuilderText(2029));
        EXPECT_TRUE(w.viewer.closed.empty());
        // The new stamp was set for the save; after the refusal the document must have its old
        // date back, or the open protocol would show a change that never took place.
        EXPECT_EQ(GetAttribute(w.Protocol(), "ModifiedDateAndTime"), "2004-09-24T22:51:12Z") << "restored";
        // The single quotes are those of the text this test stored. A protocol saved by the
        // builder comes out with double quotes, so the file is still the original.
        EXPECT_NE(server.StoredText(kUid).find("CreatedBy='bob'"), std::string::npos);
        EXPECT_EQ(server.StoredText(kUid).find("2030-01-02"), std::string::npos) << "the server changed nothing";
    }
}

TEST(BuilderFinish, DoNotSaveWithAFileWritesIndentedXmlWithoutDeclarationAndTouchesNoServer) {
    korvia::test::TempRoot root;
    // A server is running all the same: if the wizard did save, it would succeed and the check for
    // a stored protocol would catch it.
    DeskServer server;  // nothing may reach it
    const std::string file = (root.path() / "out.xml").string();
    Wizard w(WithImages("Spine", "me", "55555555-2222-3333-4444-55555555555A"), "me", false);
    builder::HPWizSavingPage& saving = w.Saving();
    // Choosing not to save on the server ticks the file option by itself. Unticked again, the
    // protocol would go nowhere, so Finish asks first, and No keeps the builder open.
    saving.doNotSave->click();
    EXPECT_TRUE(saving.saveAsFile->isChecked()) << "the file is the only place left";
    saving.saveAsFile->setChecked(false);
    w.yes = false;
    w.sheet->OnFinish();
    EXPECT_EQ(w.questions.back(), builder::BuilderText(2028));
    EXPECT_TRUE(w.viewer.closed.empty());

    saving.saveAsFile->setChecked(true);
    w.exportTo = file;
    w.sheet->OnFinish();
    ASSERT_EQ(w.viewer.closed.size(), 1u);
    // Neither saved nor cancelled: an export closes the builder, but the viewer is not told of a
    // stored protocol.
    EXPECT_EQ(w.viewer.closed[0], std::make_pair(false, false));
    EXPECT_FALSE(server.Stored("55555555-2222-3333-4444-55555555555A"));
    // Opened as binary so that a byte-order mark or a changed line end would be seen.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("<Protocol xmlns=", 0), 0u) << "no declaration, no byte-order mark: " << text.substr(0, 40);
    EXPECT_NE(text.find("\n  <Version"), std::string::npos) << "indented";
    // The protocol came with matched images. They are left out of an exported file just as they
    // are out of a saved one.
    EXPECT_EQ(text.find("SOPInstanceUID"), std::string::npos);
}

TEST(BuilderFinish, AnExportThatCannotBeWrittenWholeLeavesTheFileThereWasAndSaysSo) {
    korvia::test::TempRoot root;
    const std::filesystem::path file = root.path() / "kept.xml";
    std::ofstream(file) << "old";
    Wizard w(WithImages("Spine", "me", "55555555-2222-3333-4444-55555555555B"), "me", false);
    builder::HPWizSavingPage& saving = w.Saving();
    saving.doNotSave->click();
    w.exportTo = file.string();
    // files of this process may not grow past 64 bytes while the builder writes
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Only the soft limit is lowered. The hard limit stays, so the process can raise the soft one
    // again afterwards.
    rlimit small = before;
    small.rlim_cur = 64;
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write just fails, and that is the case to be tested.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    w.sheet->OnFinish();
    // The limit goes back up before the checks, because whatever they write to a file would fall
    // under it as well.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(w.Said(2062)) << ::testing::PrintToString(w.messages);
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "old");
    // The text is first written beside the target under this name, and after a failure that
    // partial file must be gone too.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".part"));
}

// A name typed without ".xml" still means the file with it, and replacing that file is asked.
TEST(BuilderFinish, TheExportDialogAsksBeforeReplacingTheFileATypedNameMeans) {
    App();
    korvia::test::TempRoot root;
    std::ofstream(root.path() / "chest.xml") << "old";
    std::unique_ptr<QFileDialog> dialog = builder::MakeExportDialog(nullptr, "Chest");
    // The native dialog of the platform has no Qt widgets inside; Qt's own asks with a QMessageBox
    // that the test can find and answer.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(QString::fromStdString(root.path().string()));
    dialog->selectFile("chest");
    std::string asked;
    // Accepting blocks while the question is open, so the answer is queued beforehand: the timer
    // fires inside the question's own event loop, notes the text and presses No.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                asked = box->text().toStdString();
                box->button(QMessageBox::No)->click();
            }
    });
    // QFileDialog::accept is protected, so it is called by name through the meta-object. The
    // direct connection runs it at once, and the result can be read in the next line.
    QMetaObject::invokeMethod(dialog.get(), "accept", Qt::DirectConnection);
    EXPECT_NE(asked.find("chest.xml"), std::string::npos) << asked;
    EXPECT_NE(dialog->result(), QDialog::Accepted) << "No keeps the file";
    // No knee.xml exists, so nothing is asked and the dialog closes. The chosen file has the
    // suffix although the typed name had none.
    dialog->selectFile("knee");
    QMetaObject::invokeMethod(dialog.get(), "accept", Qt::DirectConnection);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    EXPECT_EQ(dialog->selectedFiles().front().toStdString(), (root.path() / "knee.xml").string());
}

// Not the program's working folder: the user's home, then where a protocol file was chosen last.
TEST(BuilderFinish, TheExportDialogOpensWhereAFileWasChosenLastElseAtHome) {
    App();
    korvia::test::TempRoot root;
    // Nothing has been remembered yet, so the dialog starts in the home folder.
    EXPECT_EQ(builder::MakeExportDialog(nullptr, "Chest")->directory().absolutePath(), QDir::home().absolutePath());
    std::filesystem::create_directories(root.path() / "exports");
    // Only the folder has to exist for this; knee.xml itself is not there.
    desk::RememberProtocolFile(QString::fromStdString((root.path() / "exports" / "knee.xml").string()));
    EXPECT_EQ(builder::MakeExportDialog(nullptr, "Chest")->directory().absolutePath().toStdString(),
              (root.path() / "exports").string());
    std::filesystem::remove_all(root.path() / "exports");
    EXPECT_EQ(builder::MakeExportDialog(nullptr, "Chest")->directory().absolutePath(), QDir::home().absolutePath())
        << "a folder gone since";
}

TEST(BuilderFinish, ApplyPreviewsTheValidatedProtocolAndANewOneIsStampedEachTime) {
    // No server is started: a preview goes to the viewer alone.
    Wizard w(Template(), "me", true);
    w.sheet->SetActivePage(1);
    w.sheet->OnApplyHP();
    ASSERT_EQ(w.viewer.applied.size(), 1u) << ::testing::PrintToString(w.messages);
    EXPECT_TRUE(w.viewer.applied[0].createNew);
    // The first layout is the selected one, so the viewer is told to show group 0.
    EXPECT_EQ(w.viewer.applied[0].group, 0);
    EXPECT_EQ(GetAttribute(w.Protocol(), "CreatedBy"), "me");
    // Kept to be compared after the second Apply. That one finds nothing to apply to and sends the
    // viewer nothing, yet the new protocol still gets another UID.
    const auto first = GetAttribute(w.Protocol(), "UID");
    w.viewer.canApply = false;
    w.sheet->OnApplyHP();
    EXPECT_EQ(w.viewer.applied.size(), 1u) << "nothing to apply to";
    EXPECT_NE(GetAttribute(w.Protocol(), "UID"), first);
    // a node that came with CreatedNewContinued loses it and the sheet remembers
    std::string continued = WithImages("Hip", "me", "66666666-2222-3333-4444-55555555555A");
    continued.insert(continued.find(" UID="), " CreatedNewContinued='0'");
    // The mark is read when the sheet is made and removed from the document at the same time, so
    // from then on only the sheet's own flag tells of it.
    Wizard c(continued, "me", false);
    EXPECT_TRUE(c.sheet->IsCreateNewContinue());
    EXPECT_FALSE(GetAttribute(c.Protocol(), "CreatedNewContinued"));
}

TEST(BuilderFinish, ACaptureThatBlankedPriorsMakesTheSavingPageAskBeforeAnUpdate) {
    const char* kUid = "77777777-2222-3333-4444-55555555555A";
    Wizard w(WithImages("Knee", "me", kUid), "me", false);
    // Makes the fake viewer report that cells with prior studies were blanked in the captured
    // layout.
    w.viewer.capturedPriors = true;
    w.sheet->SetActivePage(1);
    // A capture replaces the selected layout, so one has to be selected first.
    w.sheet->PgPage().SelectLayout(0);
    w.sheet->PgPage().OnCapture();
    EXPECT_TRUE(w.Said(2083)) << ::testing::PrintToString(w.messages);
    EXPECT_TRUE(w.sheet->PgPage().relatedStudiesRemoved);
    // The protocol's first layout had one cell, so a second one in the row can only come from the
    // capture.
    EXPECT_EQ(w.sheet->PgPage().View(0, 1)->isVisible(), true) << "the captured 1 x 2 layout is shown";
    // the creator's own protocol now opens for a new one, and an update is asked about
    builder::HPWizSavingPage& saving = w.Saving();
    // Without the capture a creator's protocol opens on update, as the test of the update shows.
    // The lost priors change that default, so that the original is not overwritten by accident.
    EXPECT_TRUE(saving.createNew->isChecked());
    saving.update->click();
    w.yes = false;
    w.sheet->OnFinish();
    ASSERT_FALSE(w.questions.empty());
    EXPECT_EQ(w.questions.back(), builder::BuilderText(2086));
    EXPECT_TRUE(w.viewer.closed.empty()) << "No keeps the builder open";
}

// A protocol whose definitions are exactly the given ones. The opening tag is 20 characters long,
// so the replaced part begins right behind it and ends before the closing tag.
std::string Definitions(const std::string& definitions) {
    std::string p = Alone(Protocol("Def", "", Group(Screen(1, 1, Residual()), true)));
    const std::size_t from = p.find("<DefinitionSequence>") + 20;
    p.replace(from, p.find("</DefinitionSequence>") - from, definitions);
    return p;
}

TEST(BuilderDefinition, SeveralModalitiesAreKeptAndRegionAndLateralitySurviveASave) {
    Wizard w(Definitions("<Definition Modality='CT' Laterality='L' StudyDescription='B'><AnatomicRegion CodeMeaning='Knee'/>"
                         "</Definition><Definition Modality='MR' StudyDescription='A'/>"),
             "me", false);
    builder::HPWizDefinitionPage& page = w.sheet->DefinitionPage();
    EXPECT_TRUE(w.Said(2033));
    // With both CT and MR present no single modality describes the protocol, so the box shows none
    // and a message says why.
    EXPECT_EQ(page.ModalityCombo()->currentIndex(), -1);
    ASSERT_EQ(page.DescriptionList()->count(), 2);
    // The descriptions are listed in alphabetical order and not in that of the file, where B comes
    // first.
    EXPECT_EQ(page.DescriptionList()->item(0)->text(), "A");
    // a description differing only in case is refused
    page.DescriptionEdit()->setText("a");
    page.OnAdd();
    EXPECT_TRUE(w.Said(2030));
    page.DescriptionEdit()->setText("C");
    page.OnAdd();
    // Saving writes each kept modality with each description, 2 x 3 = 6 definitions. Laterality
    // and region belong to the modality they came with, so the CT ones carry L and Knee, even for
    // the new C, and the MR ones carry neither.
    page.Save();
    std::vector<std::string> written;
    for (xmlNodePtr d : SelectNodes(w.Protocol(), hp::kDefinitions))
        written.push_back(GetAttribute(d, "Modality").value_or("") + "/" + GetAttribute(d, "StudyDescription").value_or("") +
                          "/" + GetAttribute(d, "Laterality").value_or("-") + "/" +
                          GetAttribute(SelectSingleNode(d, "hp:AnatomicRegion"), "CodeMeaning").value_or("-"));
    EXPECT_EQ(written, (std::vector<std::string>{"CT/A/L/Knee", "CT/B/L/Knee", "CT/C/L/Knee", "MR/A/-/-", "MR/B/-/-", "MR/C/-/-"}));

    // one modality chosen: one set of definitions of it
    page.ModalityCombo()->setCurrentText("US");
    // The chosen modality replaces the two kept ones, which leaves one definition for each of the
    // three descriptions.
    page.Save();
    std::vector<std::string> modalities;
    for (xmlNodePtr d : SelectNodes(w.Protocol(), hp::kDefinitions)) modalities.push_back(GetAttribute(d, "Modality").value_or(""));
    EXPECT_EQ(modalities, (std::vector<std::string>{"US", "US", "US"}));
}

TEST(BuilderDefinition, ANewProtocolWithoutModalityOpensOnMrAndAPageNeverShownWritesNothing) {
    Wizard w(Template(), "me", true);
    EXPECT_EQ(w.sheet->DefinitionPage().ModalityCombo()->currentText(), "MR");
    Wizard hidden(Definitions("<Definition Modality='CT' StudyDescription='B'/><Definition Modality='CT' StudyDescription='A'/>"),
                  "me", false);
    hidden.sheet->SetActivePage(1);
    // Taken after the sheet has left its own definition page, so whatever that page wrote is
    // already included and a difference could only come from the page below.
    const std::string before = NodeXml(SelectSingleNode(hidden.Protocol(), "hp:DefinitionSequence"));
    // A second page over the same node that is never shown. Its controls were never filled, so
    // writing them out would lose the definitions.
    builder::HPWizDefinitionPage page(SelectSingleNode(hidden.Protocol(), "hp:DefinitionSequence"), false);
    page.Save();
    EXPECT_EQ(NodeXml(SelectSingleNode(hidden.Protocol(), "hp:DefinitionSequence")), before);
}

// Four layouts: a 2 x 2 screen with a, b, c and a blank cell, two single blank cells, and the
// residual layout at the end.
std::string Layouts() {
    return Alone(Protocol("L", "",
                          Group(Screen(2, 2, DisplaySet(1, "", "a") + DisplaySet(1, "", "b") + DisplaySet(1, "", "c") + Blank())) +
                              Group(Screen(1, 1, Blank())) + Group(Screen(1, 1, Blank())) + Group(Screen(1, 1, Residual()), true)));
}

// The texts of the layout list from top to bottom. They are not sorted, because the order is what
// these tests check.
std::vector<std::string> Names(builder::HPWizPgPage& page) {
    std::vector<std::string> names;
    for (int i = 0; i < page.LayoutList()->count(); ++i) names.push_back(page.LayoutList()->item(i)->text().toStdString());
    return names;
}

TEST(BuilderLayouts, NewCopyDeleteAndMoveKeepTheResidualLastAndRenumberDefaultNames) {
    // The fixture calls every group G. Each round of the loop renames the first one still called
    // so, which gives the four names from top to bottom.
    std::string xml = Layouts();
    // names: Layout 1, Layout 2, Head, Residual
    for (const char* name : {"Layout 1", "Layout 2", "Head", "Res"}) xml.replace(xml.find("Description='G'"), 15, std::string("Description='") + name + "'");
    Wizard w(xml, "me", false);
    w.sheet->SetActivePage(1);
    builder::HPWizPgPage& page = w.sheet->PgPage();
    EXPECT_EQ(Names(page), (std::vector<std::string>{"Layout 1", "Layout 2", "Head", "Res"}));
    // The residual layout can be neither deleted, copied nor moved up, as it has to stay the last
    // one.
    page.SelectLayout(3);
    EXPECT_FALSE(page.deleteButton->isEnabled());
    EXPECT_FALSE(page.copyButton->isEnabled());
    EXPECT_FALSE(page.upButton->isEnabled());
    page.SelectLayout(2);
    EXPECT_FALSE(page.downButton->isEnabled()) << "nothing goes below the residual layout";

    // The new layout goes in above the residual one and is named after its place: the fourth row
    // gives "Layout 4".
    page.OnNewLayout();
    EXPECT_EQ(Names(page), (std::vector<std::string>{"Layout 1", "Layout 2", "Head", "Layout 4", "Res"}));
    EXPECT_EQ(page.GetSelectedLayoutIndex(), 3);
    // The editor is a line edit that the list opens as a child widget over the row.
    const QLineEdit* name = page.LayoutList()->findChild<QLineEdit*>();
    ASSERT_TRUE(name && name->isVisible()) << "the new name is edited in place";
    EXPECT_EQ(name->text(), "Layout 4");

    page.SelectLayout(2);
    // The copy takes the place above the original and becomes the selected row. The rows below
    // move down by one, so the default name "Layout 4" turns into "Layout 5", while the typed name
    // "Head" stays.
    page.OnCopyLayout();
    EXPECT_EQ(Names(page), (std::vector<std::string>{"Layout 1", "Layout 2", "Head (Copy)", "Head", "Layout 5", "Res"}));
    EXPECT_EQ(page.GetSelectedLayoutIndex(), 2);

    page.SelectLayout(0);
    // Removing the first layout moves the others up: "Layout 2" becomes "Layout 1" and "Layout 5"
    // becomes "Layout 4". The selection stays on row 0.
    page.OnDeleteLayout();
    EXPECT_EQ(Names(page), (std::vector<std::string>{"Layout 1", "Head (Copy)", "Head", "Layout 4", "Res"}));
    EXPECT_EQ(page.GetSelectedLayoutIndex(), 0);

    // Moves the first layout down. It changes places with "Head (Copy)" and, now in the second
    // row, is called "Layout 2".
    page.OnMoveLayout(false);
    EXPECT_EQ(Names(page), (std::vector<std::string>{"Head (Copy)", "Layout 2", "Head", "Layout 4", "Res"}));
    std::vector<std::string> model;
    for (const auto& g : page.Groups()) model.push_back(g.description);
    EXPECT_EQ(model, Names(page)) << "the records follow the list";
}

TEST(BuilderLayouts, TheListMovesOrCopiesARowWithItsLayoutAndADragMovesNothing) {
    App();
    // The rows refer to these records. In a std::list a record keeps its address when others are
    // inserted or removed, so those references hold while rows come and go.
    std::list<NsHPWizardPG::PresentationGroup> groups(4);
    int n = 0;
    for (auto& g : groups) g.description = std::string(1, static_cast<char>('A' + n++));
    builder::PresentationGroupListCtrl list(nullptr);
    list.Fill(&groups);
    // every row names its own layout, in the layouts' order
    auto order = [&] {
        // Reads the order twice, from the rows and from the records, and reports any difference. A
        // row that has lost its layout appears as a question mark.
        std::string rows, records;
        for (int i = 0; i < list.count(); ++i) rows += list.GroupOfRow(i) ? list.item(i)->text().toStdString() : "?";
        for (const auto& g : groups) records += g.description;
        EXPECT_EQ(rows, records);
        return rows;
    };
    const unsigned lastId = groups.back().id;
    // Copies row 3 to the end, which is what the target -1 means, and returns the row of the copy.
    EXPECT_EQ(list.MoveOrCopyGroup(3, -1, true), 4);
    EXPECT_EQ(order(), "ABCDD");
    EXPECT_NE(groups.back().id, lastId) << "a copy is a layout of its own";
    EXPECT_EQ(list.GetSelectedGroup(), &groups.back());
    list.DeleteGroup(4);
    // Moving inserts first and deletes afterwards: C goes in at 0, the old C is now at row 3 and
    // is removed, and ABCD becomes CABD.
    EXPECT_EQ(list.MoveOrCopyGroup(2, 0, false), 0) << "inserted at 0, the old row 3 deleted";
    EXPECT_EQ(order(), "CABD");
    EXPECT_EQ(list.GetSelectedGroup()->description, "C");
    // Moves the first row down by one place and returns its new row: CABD becomes ACBD.
    EXPECT_EQ(list.MoveGroupUpDown(0, false), 1);
    EXPECT_EQ(order(), "ACBD");
    EXPECT_EQ(list.MoveGroupUpDown(3, false), -1) << "the last row has nothing below";
    EXPECT_EQ(list.MoveGroupUpDown(0, true), -1);
    // A source row that does not exist changes nothing and gives -1, the same answer as a move
    // past either end.
    EXPECT_EQ(list.MoveOrCopyGroup(-1, 0, false), -1);
    EXPECT_EQ(order(), "ACBD");

    // A press beside the rows keeps the selection; a drag from a row to another moves nothing
    // and leaves the row it began on selected.
    list.resize(200, 200);
    list.show();
    list.SelectRow(1, true);
    // Sends a mouse event straight to the list's viewport. A move event names no button of its
    // own, only those held down, as Qt delivers it.
    auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, list.viewport()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &event);
    };
    // Near the bottom of a 200 pixel list with four rows, so the press hits no row, and C,
    // selected before, has to stay so.
    const QPoint below(20, 190);
    mouse(QEvent::MouseButtonPress, below, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, below, Qt::NoButton);
    EXPECT_EQ(list.GetSelectedGroup()->description, "C");
    const QPoint first = list.visualItemRect(list.item(0)).center(), third = list.visualItemRect(list.item(2)).center();
    mouse(QEvent::MouseButtonPress, first, Qt::LeftButton);
    // The first move goes halfway to the third row, far enough from the press to count as the
    // beginning of a drag.
    mouse(QEvent::MouseMove, (first + third) / 2, Qt::LeftButton);
    EXPECT_TRUE(list.Dragging());
    EXPECT_EQ(list.DragRow(), 0);
    mouse(QEvent::MouseMove, third, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, third, Qt::NoButton);
    EXPECT_FALSE(list.Dragging());
    // The release over the third row ends the drag, with the order unchanged and the starting row,
    // A, selected.
    EXPECT_EQ(order(), "ACBD");
    EXPECT_EQ(list.GetSelectedGroup()->description, "A");
}

TEST(BuilderLayouts, TypedRowsOrColumnsOutsideTheRangeAreAnsweredAndTheOldValuePutBack) {
    Wizard w(Layouts(), "me", false);
    w.sheet->SetActivePage(1);
    builder::HPWizPgPage& page = w.sheet->PgPage();
    page.SelectLayout(0);
    // The keys typed into one box, the text it shows afterwards and the message that came up.
    struct Case {
        QSpinBox* box;
        std::vector<Qt::Key> keys;
        const char* shows;
        const char* said;  // empty: nothing said
    };
    const std::string rows = "Enter an integer between 1 and 4.", columns = "Enter an integer between 1 and 8.";
    // The cases build on one another. Columns become 3, and 9 is refused, so 3 comes back. Typing
    // 1 and then 0 is judged digit by digit: 1 is accepted, 10 is not, so 1 remains. Rows start at
    // 2 and stay there, as both 0 and 5 are outside 1 to 4.
    const std::vector<Case> cases = {
        {page.columnsSpin, {Qt::Key_3}, "3", ""},
        {page.columnsSpin, {Qt::Key_9}, "3", columns.c_str()},
        {page.columnsSpin, {Qt::Key_1, Qt::Key_0}, "1", columns.c_str()},
        {page.rowsSpin, {Qt::Key_0}, "2", rows.c_str()},
        {page.rowsSpin, {Qt::Key_5}, "2", rows.c_str()},
    };
    for (const Case& c : cases) {
        QLineEdit* edit = c.box->findChild<QLineEdit*>();
        // With the whole text selected, the first digit replaces the old value instead of being
        // added to it.
        edit->selectAll();
        w.messages.clear();
        for (Qt::Key key : c.keys) {
            // The key event must carry its character as text, since a line edit inserts that text
            // and not the key code. Key_3 gives '0' + 3, which is "3".
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar('0' + (key - Qt::Key_0))));
            QApplication::sendEvent(edit, &press);
        }
        EXPECT_EQ(edit->text().toStdString(), c.shows) << c.keys.size();
        EXPECT_EQ(std::to_string(c.box->value()), c.shows);
        EXPECT_EQ(w.messages, *c.said ? std::vector<std::string>{c.said} : std::vector<std::string>{}) << c.shows;
    }
    // The page keeps its changes to itself until this call writes them into the document.
    page.UpdateXML();
    xmlNodePtr screen = SelectSingleNode(w.Protocol(), "hp:PresentationGroupSequence/hp:PresentationGroup/hp:ScreenSequence/hp:Screen");
    EXPECT_EQ(GetAttribute(screen, "Rows"), "2");
    EXPECT_EQ(GetAttribute(screen, "Columns"), "1") << "only the accepted digits changed the layout";
}

TEST(BuilderLayouts, ShrinkingAndGrowingTheGridKeepsTheCellsAndTheScreenIsWrittenBack) {
    Wizard w(Layouts(), "me", false);
    w.sheet->SetActivePage(1);
    builder::HPWizPgPage& page = w.sheet->PgPage();
    page.SelectLayout(0);
    EXPECT_EQ(page.View(0, 1)->DisplaySet().description, "b");
    // Going to three columns and back checks that cells are kept by row and column. If they were
    // renumbered in one run, c would not be at row 1, column 0 afterwards.
    page.SetRowsColumns(2, 3);
    page.SetRowsColumns(2, 2);
    EXPECT_EQ(page.View(0, 1)->DisplaySet().description, "b");
    EXPECT_EQ(page.View(1, 0)->DisplaySet().description, "c");
    page.SetRowsColumns(2, 3);
    EXPECT_EQ(page.View(0, 2)->DisplaySet().kind, NsHPWizardPG::kBlank) << "what the third column held is dropped";
    page.SetRowsColumns(1, 2);
    // A plain click selects one cell alone. With true a click adds the cell to the selection or
    // takes it out again.
    page.View(0, 0)->SelectByClick(false);
    page.View(0, 1)->SelectByClick(true);
    EXPECT_EQ(page.SelectedViews().size(), 2u);
    page.View(0, 1)->SelectByClick(true);
    // This would take out the last selected cell, which is not allowed: at least one stays
    // selected.
    page.View(0, 0)->SelectByClick(true);
    EXPECT_EQ(page.SelectedViews(), std::vector<builder::GridView*>{page.View(0, 0)}) << "the only selected cell stays selected";
    page.View(0, 0)->SelectByClick(false);
    page.viewportName->setText("first");
    page.UpdateXML();
    xmlNodePtr screen = SelectSingleNode(w.Protocol(), "hp:PresentationGroupSequence/hp:PresentationGroup/hp:ScreenSequence/hp:Screen");
    EXPECT_EQ(GetAttribute(screen, "Rows"), "1");
    EXPECT_EQ(GetAttribute(screen, "Columns"), "2");
    // The second row was cut off above, so the written screen holds just the two cells of the
    // first.
    EXPECT_EQ(SelectNodes(screen, "hp:DisplaySetSequence/hp:ChoiceDisplaySet").size(), 2u);
}

TEST(BuilderLayouts, CaptureIsOfferedAgainWhenTheBuilderComesBackWithAStudyOpenInTheViewer) {
    Wizard w(Layouts(), "me", false);
    w.viewer.canApply = false;  // the viewer's study was closed
    w.sheet->SetActivePage(1);
    builder::HPWizPgPage& page = w.sheet->PgPage();
    EXPECT_FALSE(page.captureButton->isEnabled());
    w.viewer.canApply = true;  // and another opened while the builder stood behind
    // Nobody changes the page here. The button has to be updated because the window became active,
    // which is the moment when the viewer's state may have changed.
    w.sheet->activateWindow();
    App().processEvents();
    ASSERT_TRUE(w.sheet->isActiveWindow());
    EXPECT_TRUE(page.captureButton->isEnabled());
}

TEST(BuilderLayouts, DragsCopyMoveOrExchangeTheImageSetAndContextChoicesGoByNumber) {
    // image sets 1 (primary), 3 and 5 on a 1 x 3 screen: 3, 5, blank
    const std::string sets = ImageSet(TimeBased(3, "FIRST_PRIOR")) + ImageSet(TimeBased(5, "SECOND_PRIOR"));
    Wizard w(Alone(Protocol("D", sets, Group(Screen(1, 3, DisplaySet(3) + DisplaySet(5) + Blank())) +
                                           Group(Screen(1, 1, Residual()), true))),
             "me", false);
    // The cells need a real size, because a drag is matched to them by screen position.
    w.sheet->resize(1000, 700);
    w.sheet->SetActivePage(1);
    App().processEvents();
    builder::HPWizPgPage& page = w.sheet->PgPage();
    // The centre of a cell in screen coordinates, the form in which the page gets both ends of a
    // drag.
    auto at = [&](unsigned c) { return page.View(0, c)->mapToGlobal(page.View(0, c)->rect().center()); };
    auto numbers = [&] {
        std::vector<int> n;
        for (unsigned c = 0; c < 3; ++c) n.push_back(page.View(0, c)->DisplaySet().imageSetNumber);
        return n;
    };
    // A drag without its mouse events: the page takes the starting point, then the end point with
    // the keys held. No key copies, Shift moves and Control exchanges.
    auto drag = [&](unsigned from, unsigned to, Qt::KeyboardModifiers keys) {
        page.SetDragStart(at(from));
        page.SetDragEnd(keys, at(to));
    };
    drag(0, 1, Qt::NoModifier);
    EXPECT_EQ(numbers(), (std::vector<int>{3, 3, 0})) << "copied";
    drag(1, 2, Qt::ShiftModifier);
    EXPECT_EQ(numbers(), (std::vector<int>{3, 0, 3})) << "moved";
    EXPECT_EQ(page.View(0, 1)->DisplaySet().kind, NsHPWizardPG::kBlank);
    // The two cells would otherwise be blank and 3; with 5 in the middle the exchange of 5 and 3
    // can be told from a copy and from a move.
    page.View(0, 1)->DisplaySet().imageSetNumber = 5;
    drag(1, 2, Qt::ControlModifier);
    EXPECT_EQ(numbers(), (std::vector<int>{3, 3, 5})) << "exchanged";
    drag(0, 0, Qt::ShiftModifier);
    EXPECT_EQ(numbers(), (std::vector<int>{3, 3, 5})) << "a drag within one cell changes nothing";

    // the menu was made with 1, 3, 5, Blank; image set 3 goes before the choice is applied
    std::vector<int> choices;
    std::vector<std::string> texts;
    // Returns the number the cell shows now and fills in what the menu offers: the image set
    // numbers in order, with 0 for Blank.
    EXPECT_EQ(page.GetActivePageChoices(page.View(0, 2), choices, texts), 5);
    EXPECT_EQ(choices, (std::vector<int>{1, 3, 5, 0}));
    page.ImageSets().remove_if([](const NsHPWizardIS::ImageSet& s) { return s.GetImageSetNumber() == 3; });
    // Entry 2 of the menu was image set 5. Counted in the sets as they are now, 1 and 5 and then
    // Blank, the same place would give Blank.
    page.ApplyActivePageItemToView(page.View(0, 2), 2, choices);
    EXPECT_EQ(page.View(0, 2)->DisplaySet().imageSetNumber, 5) << "the entry's own number, not the set now at its place";
}

TEST(BuilderLayouts, CellTextsWrapIntoTwoLinesAndEndInAnEllipsis) {
    // Every character counts as 10 pixels wide and 10 high, so the line breaks do not depend on
    // the fonts of the machine.
    const builder::MeasureText tenEach = [](const std::string& t) { return QSize(10 * static_cast<int>(t.size()), 10); };
    EXPECT_EQ(builder::LayOutCellText(tenEach, QRect(0, 0, 100, 60), "CT", ""), "\nCT\n");
    // A line takes 7 characters here. Of the 26 letters the first 7 fill line one, and line two
    // holds 4 more and the three dots; 12 letters, in the next check, fit as 7 and 5.
    EXPECT_EQ(builder::WrapText(tenEach, QRect(0, 0, 100, 20), "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "ABCDEFG\nHIJK...");
    EXPECT_EQ(builder::WrapText(tenEach, QRect(0, 0, 100, 40), "ABCDEFGHIJKL"), "ABCDEFG\nHIJKL");
    // a description too long for two lines leaves no room for the filter text
    EXPECT_EQ(builder::LayOutCellText(tenEach, QRect(0, 0, 100, 40), "MR HEAD AND NECK ROUTINE", "Empty Filter Operation"),
              "\nMR HEAD\n AND...\n");
}

TEST(BuilderStudySelection, RowsNewImageSetsAndTheEditorsChoices) {
    // Two image sets beside the primary one: number 5 is limited to MR and takes the second prior,
    // number 6 has no selector at all.
    const std::string sets = ImageSet(TimeBased(5, "SECOND_PRIOR"), "<ImageSetSelector Attribute='Modality' Value='MR'/>") +
                             ImageSet(TimeBased(6, "OTHER_PRIOR"));
    Wizard s(Alone(Protocol("S", sets, Group(Screen(1, 1, DisplaySet(1))) + Group(Screen(1, 1, Residual()), true))), "me",
             false);
    s.sheet->SetActivePage(0);  // the definition page gives the primary set its text
    s.sheet->DefinitionPage().ModalityCombo()->setCurrentText("CT");
    s.sheet->DefinitionPage().DescriptionList()->clear();
    s.sheet->DefinitionPage().DescriptionList()->addItems({"HEAD", "NECK"});
    s.sheet->SetActivePage(1);
    builder::HPWizStudySel& page = *s.sheet->PgPage().StudySelectionPage();
    page.FillList();
    std::vector<std::string> rows;
    for (int i = 0; i < page.List()->topLevelItemCount(); ++i) rows.push_back(page.List()->topLevelItem(i)->text(0).toStdString());
    // A row is made of modality, description and study. The primary set takes the first two from
    // the definition page, set 6 has neither, and SECOND_PRIOR is shown as "Prior 2" while
    // OTHER_PRIOR keeps its raw text.
    EXPECT_EQ(rows, (std::vector<std::string>{"CT   HEAD, NECK Primary", "MR    Prior 2", "      OTHER_PRIOR", "Blank"}));
    // One more than the highest number in use, which is 6.
    EXPECT_EQ(page.NextImageSetNumber(), 7u);
    // back on the layouts page after the definition changed, the primary set's row and viewport follow
    s.sheet->SetActivePage(0);
    s.sheet->DefinitionPage().ModalityCombo()->setCurrentText("MR");
    s.sheet->SetActivePage(1);
    EXPECT_EQ(page.List()->topLevelItem(0)->text(0).toStdString(), "MR   HEAD, NECK Primary");
    // A viewport showing the primary set repeats its text, so it has to follow the new modality
    // without a layout being selected again.
    EXPECT_EQ(s.sheet->PgPage().View(0, 0)->LastText().rfind("MR HEAD NECK", 0), 0u) << s.sheet->PgPage().View(0, 0)->LastText();

    // a new image set comes with selectors the engine knows, then the editor adds it
    NsHPWizardIS::ImageSet offered;
    // Takes the place of the editor dialog: it keeps a copy of the set it was offered and answers
    // as if OK had been pressed.
    page.runEditor = [&](NsHPWizardIS::ImageSet& set, bool&) {
        offered.Copy(set, true);
        return true;
    };
    // -1 asks for a new image set instead of naming an existing one.
    page.OnEditItem(-1);
    ASSERT_TRUE(offered.GetImageSetSelector("StudyDescription"));
    // The two descriptions of the definition page are joined by OR, so a study matching either of
    // them fits, and the operator has to be one that understands such an expression.
    EXPECT_EQ(offered.GetImageSetSelector("StudyDescription")->value, "HEAD OR NECK");
    EXPECT_EQ(offered.GetImageSetSelector("StudyDescription")->op, "EXPRESSION_EXACT");
    EXPECT_EQ(offered.GetImageSetSelector("Modality")->op, "EQUALS");
    EXPECT_TRUE(page.FindImageSet(7));
    // the primary set is never edited; Blank in the editor removes the set from every viewport
    int edits = 0;
    page.runEditor = [&](NsHPWizardIS::ImageSet&, bool& blank) {
        ++edits;
        blank = true;
        return true;
    };
    // The editor is not even opened for set 1.
    page.OnEditItem(1);
    EXPECT_EQ(edits, 0);
    // Lets the viewport show set 5 first, so that the removal of the set has something to reset:
    // the number must fall back to 0, which is blank.
    s.sheet->PgPage().View(0, 0)->DisplaySet().imageSetNumber = 5;
    page.OnEditItem(5);
    EXPECT_FALSE(page.FindImageSet(5));
    EXPECT_EQ(s.sheet->PgPage().View(0, 0)->DisplaySet().imageSetNumber, 0);

    // the editor: Blank and the other rows exclude each other; OK writes description, then modality
    NsHPWizardIS::ImageSet set;
    set.SetImageSetSelector("Modality", "CT", "EQUALS");
    set.SetImageSetSelector("BodyPartExamined", "KNEE", "EQUALS");
    // The editor's rows are Blank, description, modality and prior, from 0 to 3. A selector found
    // in the set ticks its row, and the others show a default, such as "Brain" for the
    // description.
    builder::EditStudySelDlg editor(nullptr, &set);
    EXPECT_TRUE(editor.Ticked(2));
    EXPECT_FALSE(editor.Ticked(1));
    EXPECT_EQ(editor.Cell(1, 3), "Brain");
    EXPECT_EQ(editor.Cell(3, 3), "CURRENT");
    editor.Tick(0);
    EXPECT_FALSE(editor.Ticked(2));
    editor.Tick(1);
    EXPECT_FALSE(editor.Ticked(0));
    // Ticking Blank took this tick away, and unticking Blank does not bring it back, so the
    // modality is ticked again.
    editor.Tick(2);
    editor.SetCell(3, 3, "FIRST_PRIOR");
    editor.Accept();
    std::vector<std::string> written;
    for (const auto& sel : set.selectors) written.push_back(sel.attribute + "=" + sel.value);
    // The selectors are written anew from the ticked rows, in the order of the rows. The set's old
    // one for BodyPartExamined has no row and is gone.
    EXPECT_EQ(written, (std::vector<std::string>{"StudyDescription=Brain", "Modality=CT"}));
    EXPECT_EQ(set.timeBased.abstractPriorValue, "FIRST_PRIOR");
    EXPECT_FALSE(editor.blankChosen);
}

TEST(BuilderFilterOperations, TheEditorsRowsDefaultsTicksAndBlank) {
    App();
    // The values of the image open in the viewer, which the editor offers as defaults.
    auto values = Parse("<OperationFilterTagValues SeriesDescription='AX T1' SeriesNumber='4'/>");
    NsHPWizardPG::FilterOperations target;
    NsHPWizardPG::FilterOperation first, second;
    // Two operations on the same attribute, while the editor has one row for each attribute and
    // shows the first of them.
    first.attribute = second.attribute = "ImageType";
    first.operatorName = "EQUALS", first.value = "ORIGINAL";
    second.value = "DERIVED";
    target.operations = {first, second};
    // Remembered to show below that accepting renews the ids, even of operations nobody touched.
    const unsigned oldId = target.operations.front().id;
    builder::EditFilterOpsDlg editor(nullptr, values->Root(), &target);
    const int series = editor.RowOf("SeriesDescription"), number = editor.RowOf("SeriesNumber"), type = editor.RowOf("ImageType");
    EXPECT_EQ(editor.Cell(series, 2), "KEYWORDS");
    EXPECT_EQ(editor.Cell(series, 3), "AX T1") << "the open image's value";
    EXPECT_EQ(editor.Cell(number, 2), "EQUALS");
    // The operators offered depend on the attribute: EchoNumber has no KEYWORDS, which is the
    // default for SeriesDescription.
    EXPECT_EQ(builder::EditFilterOpsDlg::OperatorsOf("EchoNumber"), (std::vector<std::string>{"EQUALS", "EXPRESSION", "EXPRESSION_EXACT"}));
    EXPECT_EQ(editor.Cell(type, 3), "ORIGINAL") << "the first of two operations of one attribute";
    editor.Tick(series);
    editor.Accept();
    // Both old operations stay, the second too although no row showed it, and the ticked row adds
    // one.
    ASSERT_EQ(target.operations.size(), 3u);
    EXPECT_NE(target.operations.front().id, oldId) << "new ids";
    const NsHPWizardPG::FilterOperation& made = target.operations.back();
    EXPECT_TRUE(made.selected);
    EXPECT_EQ(made.attribute + " " + made.operatorName + " " + made.value, "SeriesDescription KEYWORDS AX T1");
    EXPECT_TRUE(target.HasCompleteOperation());

    // Null in place of the image's values is accepted: the editor works without an open image as
    // well.
    builder::EditFilterOpsDlg blank(nullptr, nullptr, &target);
    blank.Tick(0);
    blank.Accept();
    EXPECT_TRUE(blank.blankChosen);
    // Choosing Blank, row 0, empties the set itself and sets a flag for the caller.
    EXPECT_TRUE(target.operations.empty());
}

TEST(BuilderFilterOperations, TheTableSharesCoveredSetsAndAnEditToNothingFallsBackToTheDefault) {
    const std::string filter = "<FilterOperation Category='c' Attribute='SeriesDescription' Operator='EQUALS' Value='down'/>";
    Wizard w(Alone(Protocol("F", "", Group(Screen(1, 3, DisplaySet(1, filter) + DisplaySet(1, filter) + DisplaySet(1))) +
                                          Group(Screen(1, 1, Residual()), true))),
             "me", false);
    w.sheet->SetActivePage(1);
    builder::HPWizPgPage& page = w.sheet->PgPage();
    builder::HPWizFilterOps& ops = *page.FilterOperationsPage();
    // The first two cells have equal filters and share row 1. The third has none and uses row 0,
    // the default.
    ASSERT_EQ(ops.Table().size(), 2u) << "the default and the shared set";
    EXPECT_EQ(page.View(0, 0)->DisplaySet().filterOperations.number, 1);
    EXPECT_EQ(page.View(0, 1)->DisplaySet().filterOperations.number, 1);
    EXPECT_EQ(ops.NextFilterNumber(), 2);
    // a new set closed without a complete operation adds nothing
    ops.runEditor = [](NsHPWizardPG::FilterOperations&, bool&) { return true; };
    // Editing row 0 does not change the default but offers a new set. The editor says OK without
    // adding an operation, so the table stays as it was.
    ops.OnEditItem(0);
    EXPECT_EQ(ops.Table().size(), 2u);
    // the shared set edited to no operation: its row goes, its viewports get the default
    ops.runEditor = [](NsHPWizardPG::FilterOperations& set, bool&) {
        set.operations.clear();
        return true;
    };
    // A set without operations is the same as the default, so keeping its row would list the
    // default twice.
    ops.OnEditItem(1);
    EXPECT_EQ(ops.Table().size(), 1u);
    EXPECT_EQ(page.View(0, 0)->DisplaySet().filterOperations.number, 0);
    EXPECT_TRUE(page.View(0, 1)->DisplaySet().filterOperations.operations.empty());
}

TEST(BuilderPresentationIntent, TheFormReadsZoomsClampsAndKeepsEdgePairsValid) {
    NsHPWizardPG::PresentationIntent intent;
    builder::IntentForm form;
    intent.zoom = "0.333";
    form.Load(intent);
    // The intent stores the zoom as a factor, the form shows a whole percentage: 0.333 becomes 33,
    // and 150 is written back as 1.50.
    EXPECT_EQ(form.zoomText, "33");
    EXPECT_TRUE(intent.zoomEnabled);
    form.zoomText = "150";
    // Starts as true so that the check proves Save sets it to false when nothing had to be
    // changed.
    bool clamped = true;
    form.Save(intent, clamped);
    EXPECT_FALSE(clamped);
    EXPECT_EQ(intent.zoom, "1.50");
    form.Load(intent);
    EXPECT_EQ(form.zoomText, "150");

    // out of range: clamped and told, then saved
    form.window = builder::IntentForm::kWindowCustom;
    // Each value goes to the nearest bound: 70000 to 65535, -40000 to -32768, 20 percent to 50,
    // which is stored as 0.50, and 9 rows to 4.
    form.windowWidth = "70000";
    form.windowCenter = "-40000";
    form.zoomText = "20";
    form.rows = 9;
    form.Save(intent, clamped);
    EXPECT_TRUE(clamped);
    EXPECT_EQ(intent.windowWidth + "/" + intent.windowCenter + " " + intent.zoom, "65535/-32768 0.50");
    EXPECT_EQ(intent.imageBoxDimensions.rows, 4u);
    form.zoomText.clear();
    form.zoom = builder::IntentForm::kZoomCustom;
    // A custom zoom with an empty box is saved as an empty factor, but the zoom stays switched on.
    form.Save(intent, clamped);
    EXPECT_EQ(intent.zoom, "");
    EXPECT_TRUE(intent.zoomEnabled);

    // edge pairs: one axis twice clears the edge not just chosen; X pairs with anything
    form.bottomEdge = "R";
    // L and R lie on one axis, so choosing L for the right edge empties the bottom edge. In the
    // next step A, just chosen for the bottom, empties P on the right.
    form.ChooseEdge(true, "L");
    EXPECT_EQ(form.rightEdge + "|" + form.bottomEdge, "L|");
    form.rightEdge = "P";
    form.ChooseEdge(false, "A");
    EXPECT_EQ(form.rightEdge + "|" + form.bottomEdge, "|A");
    // H and F share an axis, so the pair is not valid. X goes with anything, A and R lie on
    // different axes, and Q is no direction at all.
    const std::vector<std::pair<std::string, std::string>> pairs = {{"H", "F"}, {"X", "L"}, {"A", "R"}, {"Q", "L"}};
    std::vector<bool> valid;
    for (const auto& [r, b] : pairs) {
        form.rightEdge = r, form.bottomEdge = b;
        valid.push_back(form.EdgesValid());
    }
    EXPECT_EQ(valid, (std::vector<bool>{false, true, true, false}));

    // both window values open a custom window unless captured; window and LUT both set: neither
    NsHPWizardPG::PresentationIntent windowed;
    windowed.windowWidth = "400", windowed.windowCenter = "40";
    form.Load(windowed);
    EXPECT_EQ(form.window, builder::IntentForm::kWindowCustom);
    NsHPWizardPG::PresentationIntent captured;
    captured.windowWidth = "400", captured.windowCenter = "40";
    // The same numbers as before, but marked as captured: they then count as the default window
    // and not as a choice of the user.
    captured.captured = true;
    form.Load(captured);
    EXPECT_EQ(form.window, builder::IntentForm::kWindowDefault);
    // Now window values and a LUT are both set and contradict each other. The form picks neither,
    // and saving clears both.
    windowed.hasLut = true;
    windowed.lutName = "L";
    form.Load(windowed);
    EXPECT_EQ(form.window, builder::IntentForm::kWindowNone);
    form.Save(windowed, clamped);
    EXPECT_EQ(windowed.windowWidth + windowed.windowCenter, "");
    EXPECT_FALSE(windowed.hasLut);
    // a rotation opens the custom orientation
    NsHPWizardPG::PresentationIntent turned;
    turned.rotation = "90";
    form.Load(turned);
    EXPECT_TRUE(form.customOrientation);
}

// The VOI LUT, zoom and orientation buttons empty what their choice does not use, so that what
// the user left behind does not come back on saving.
TEST(BuilderPresentationIntent, TheChoiceButtonsClearWhatTheirChoiceDoesNotUse) {
    using Form = builder::IntentForm;
    // Fills window, LUT, zoom and orientation at once, so that each choice has something to clear
    // and something it has to leave alone.
    NsHPWizardPG::PresentationIntent intent;
    intent.windowWidth = "400", intent.windowCenter = "40", intent.lutName = "BONE";
    intent.zoom = "1.50";
    intent.rotation = "90", intent.flipHorizontal = true;
    intent.patientOrientation.rightEdge = "L", intent.patientOrientation.bottomEdge = "F";
    Form form;
    form.Load(intent);
    struct Case {
        const char* choice;
        std::function<void(Form&)> choose;
        std::string shown;  // width/centre/LUT zoom% rotation flip right|bottom
    };
    // Each text shows the form after one choice, and only the part belonging to that choice may
    // differ. A custom zoom starts at 100 if the box was empty but keeps a number already there,
    // while full viewport sets 100 in either case.
    const std::vector<Case> cases = {
        {"named LUT", [](Form& f) { f.ChooseWindow(Form::kWindowNamed); }, "//BONE 150 90 1 L|F"},
        {"custom window", [](Form& f) { f.ChooseWindow(Form::kWindowCustom); }, "400/40/ 150 90 1 L|F"},
        {"default window", [](Form& f) { f.ChooseWindow(Form::kWindowDefault); }, "// 150 90 1 L|F"},
        {"pixel for pixel", [](Form& f) { f.ChooseZoom(Form::kZoomPixel); }, "400/40/BONE  90 1 L|F"},
        {"custom zoom", [](Form& f) { f.zoomText.clear(), f.ChooseZoom(Form::kZoomCustom); }, "400/40/BONE 100 90 1 L|F"},
        {"custom zoom kept", [](Form& f) { f.ChooseZoom(Form::kZoomCustom); }, "400/40/BONE 150 90 1 L|F"},
        {"full viewport", [](Form& f) { f.ChooseZoom(Form::kZoomPlain); }, "400/40/BONE 100 90 1 L|F"},
        {"default orientation", [](Form& f) { f.ChooseOrientation(false); }, "400/40/BONE 150 0 0 |"},
        {"custom orientation", [](Form& f) { f.ChooseOrientation(true); }, "400/40/BONE 150 90 1 L|F"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that what one choice cleared is still there for the next.
        Form f = form;
        f.window = Form::kWindowCustom;
        c.choose(f);
        EXPECT_EQ(f.windowWidth + "/" + f.windowCenter + "/" + f.lutName + " " + f.zoomText + " " + std::to_string(f.rotation) +
                      " " + std::to_string(f.flip) + " " + f.rightEdge + "|" + f.bottomEdge,
                  c.shown)
            << c.choice;
    }

    // through the dialog's own buttons: pixel for pixel is what is saved, and Default
    // orientation takes the rotation, the flip and the edges away
    App();
    builder::EditPresIntentDlg dialog(nullptr, &intent);
    // Finds a button by its caption and returns the first with that text, or null. The captions
    // are not unique in this dialog, which is why the Default button for the orientation is looked
    // up differently below.
    auto button = [&](const char* text) {
        for (QRadioButton* b : dialog.findChildren<QRadioButton*>())
            if (b->text() == text) return b;
        return static_cast<QRadioButton*>(nullptr);
    };
    ASSERT_TRUE(button("Pixel to pixel") && button("Default") && button("Custom"));
    button("Pixel to pixel")->click();
    EXPECT_TRUE(dialog.Form().zoomText.empty());
    // The orientation's Default button is told from others with that caption by its group, the one
    // that holds combo boxes for the edges.
    for (QRadioButton* b : dialog.findChildren<QRadioButton*>())
        if (b->text() == "Default" && b->parentWidget()->findChild<QComboBox*>()) b->click();
    dialog.Accept();
    EXPECT_TRUE(dialog.applied);
    EXPECT_EQ(intent.zoom, "PIXEL_FOR_PIXEL");
    EXPECT_FALSE(intent.zoomEnabled);
    // The three texts are joined, so one comparison shows that all of them are empty.
    EXPECT_EQ(intent.rotation + intent.patientOrientation.rightEdge + intent.patientOrientation.bottomEdge, "");
    EXPECT_FALSE(intent.flipHorizontal);
    EXPECT_FALSE(intent.orientationEnabled);
}

// A key pressed or let go on an arrow box, as the keyboard gives it.
void SendKey(builder::SpinEdit* spin, QEvent::Type type, int code) {
    QKeyEvent event(type, code, Qt::NoModifier);
    QApplication::sendEvent(spin, &event);
}

// The window and zoom arrows step the number in the box within its range, in bigger steps the
// longer they are held; a number typed past the range is still clamped and told on OK.
TEST(BuilderPresentationIntent, TheWindowAndZoomArrowsStepWithinTheirRangesFasterWhileHeld) {
    std::vector<long> steps;
    // The step grows at whole seconds: 1 up to 999 ms, 5 from 1000, 10 from 2000 and 50 from 3000
    // on, with no further growth after that.
    for (std::int64_t ms : {0, 999, 1000, 1999, 2000, 3000, 60000}) steps.push_back(builder::SpinEdit::HeldStep(ms));
    EXPECT_EQ(steps, (std::vector<long>{1, 1, 5, 5, 10, 50, 50}));

    // The dialog below has no parent, but its messages still go through the prompts of the open
    // sheet, so a Wizard must exist to collect them.
    Wizard w(Alone(Protocol("P", "", Group(Screen(1, 1, DisplaySet(1))) + Group(Screen(1, 1, Residual()), true))), "me",
             false);
    NsHPWizardPG::PresentationIntent intent;
    intent.windowWidth = "400", intent.windowCenter = "40", intent.zoom = "1.50";
    builder::EditPresIntentDlg dialog(nullptr, &intent);
    auto* width = dialog.findChild<builder::SpinEdit*>("windowWidth");
    auto* centre = dialog.findChild<builder::SpinEdit*>("windowCentre");
    auto* zoom = dialog.findChild<builder::SpinEdit*>("zoomPercent");
    ASSERT_TRUE(width && centre && zoom);
    EXPECT_EQ(zoom->Text().toStdString() + " " + width->Text().toStdString() + "/" + centre->Text().toStdString(),
              "150 400/40");
    EXPECT_TRUE(width->isEnabled()) << "both window values open the custom window";
    std::int64_t now = 0;
    // All three boxes read the test's own time by reference, so a held arrow ages only when now is
    // changed.
    for (builder::SpinEdit* spin : {width, centre, zoom}) spin->clock = [&now] { return now; };

    struct Case {
        builder::SpinEdit* spin;
        const char* typed;
        int key;
        const char* shown;
    };
    // A number outside the range is first brought to the bound and then stepped: 20 percent
    // becomes 50 and then 51, and a width of 70000 becomes 65535 and then 65534. At a bound the
    // step changes nothing.
    const Case cases[] = {
        {zoom, "150", Qt::Key_Up, "151"},        {zoom, "6400", Qt::Key_Up, "6400"},
        {zoom, "20", Qt::Key_Up, "51"},          {zoom, "50", Qt::Key_Down, "50"},
        {width, "65535", Qt::Key_Up, "65535"},   {width, "70000", Qt::Key_Down, "65534"},
        {width, "0", Qt::Key_Down, "0"},         {centre, "-32768", Qt::Key_Down, "-32768"},
        {centre, "-5", Qt::Key_Up, "-4"},        {centre, "65535", Qt::Key_Up, "65535"},
    };
    for (const Case& c : cases) {
        c.spin->SetText(c.typed);
        SendKey(c.spin, QEvent::KeyPress, c.key);
        // Without the release the next key press would count as the same arrow still being held.
        SendKey(c.spin, QEvent::KeyRelease, c.key);
        EXPECT_EQ(c.spin->Text().toStdString(), c.shown) << c.spin->objectName().toStdString() << " " << c.typed;
    }
    // an arrow held: the repeats come as further steps, bigger after 1, 2 and 3 seconds
    width->SetText("100");
    // Pressed at time 0 the arrow gives 101. The repeats add 1 at 500 ms, 5 at 1500, 10 at 2500
    // and 50 at 3100, hence 102, 107, 117 and 167. After the release a step is 1 again, giving
    // 168.
    SendKey(width, QEvent::KeyPress, Qt::Key_Up);
    std::vector<std::string> shown = {width->Text().toStdString()};
    for (std::int64_t at : {500, 1500, 2500, 3100}) {
        now = at;
        width->stepBy(1);
        shown.push_back(width->Text().toStdString());
    }
    SendKey(width, QEvent::KeyRelease, Qt::Key_Up);
    width->stepBy(1);  // the wheel, with nothing held
    shown.push_back(width->Text().toStdString());
    EXPECT_EQ(shown, (std::vector<std::string>{"101", "102", "107", "117", "167", "168"}));
    // the up arrow beside the box
    dialog.show();
    zoom->SetText("300");
    // The place of the up arrow depends on the style, so the style is asked for it. The dialog has
    // to be shown first, to give the box its real size.
    QStyleOptionSpinBox option;
    option.initFrom(zoom);
    option.subControls = QStyle::SC_All;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    const QPoint up = zoom->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, zoom).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, up, zoom->mapToGlobal(up), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zoom, &click);
    }
    EXPECT_EQ(zoom->Text().toStdString(), "301");
    // a text that is no number steps on from the last number
    zoom->SetText("150");
    zoom->SetText("x");
    SendKey(zoom, QEvent::KeyPress, Qt::Key_Down);
    EXPECT_EQ(zoom->Text().toStdString(), "149");

    // typed past the range: clamped on OK and told once
    width->SetText("70000");
    centre->SetText("-40000");
    zoom->SetText("20");
    dialog.Accept();
    EXPECT_TRUE(dialog.applied);
    EXPECT_EQ(intent.windowWidth + "/" + intent.windowCenter + " " + intent.zoom, "65535/-32768 0.50");
    // Three values were out of range, but the user is told once and not three times.
    EXPECT_EQ(std::count(w.messages.begin(), w.messages.end(), builder::BuilderText(2021)), 1);
    EXPECT_EQ(width->Text().toStdString(), "65535") << "the box shows the clamped value";
}

// Tile rows and columns typed past their ranges are clamped, told and saved; a box that holds no
// number is told, nothing is stored and the dialog stays open. Their arrows stop at the bounds.
TEST(BuilderPresentationIntent, TileRowsAndColumnsAreClampedAndNoNumberKeepsTheDialogOpen) {
    Wizard w(Alone(Protocol("P", "", Group(Screen(1, 1, DisplaySet(1))) + Group(Screen(1, 1, Residual()), true))), "me",
             false);
    const std::string integer = "Please enter an integer.";
    struct Case {
        const char *rows, *columns;
        std::vector<std::string> told;
        const char* stored;  // rows x columns in the target; the old 2x3 when the dialog stays open
    };
    // Values outside 1 to 4 rows or 1 to 8 columns go to the nearest bound. An empty box, a letter
    // and a number too large for an integer count as no number; then two messages appear and the
    // old 2x3 stays.
    const std::vector<Case> cases = {
        {"9", "2", {builder::BuilderText(2021)}, "4x2"},
        {"2", "0", {builder::BuilderText(2021)}, "2x1"},
        {"-5", "99", {builder::BuilderText(2021)}, "1x8"},
        {"3", "8", {}, "3x8"},
        {"", "2", {integer, builder::BuilderText(2023)}, "2x3"},
        {"2", "x", {integer, builder::BuilderText(2023)}, "2x3"},
        {"99999999999", "2", {integer, builder::BuilderText(2023)}, "2x3"},
    };
    for (const Case& c : cases) {
        NsHPWizardPG::PresentationIntent intent;
        // None of the accepted cases ends in 2x3, so the stored size alone tells below whether the
        // dialog has saved.
        intent.imageBoxDimensions.rows = 2, intent.imageBoxDimensions.columns = 3;
        intent.description = "kept";
        builder::EditPresIntentDlg dialog(nullptr, &intent);
        auto* rows = dialog.findChild<builder::SpinEdit*>("tileRows");
        auto* columns = dialog.findChild<builder::SpinEdit*>("tileColumns");
        // The arrow boxes contain line edits too. Looking only at direct children finds the
        // description's own edit.
        auto* description = dialog.findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(rows && columns && description);
        EXPECT_EQ(rows->Text().toStdString() + "x" + columns->Text().toStdString(), "2x3");
        dialog.show();
        w.messages.clear();
        rows->SetText(c.rows);
        columns->SetText(c.columns);
        description->setText("edited");
        dialog.Accept();
        const bool saved = std::string(c.stored) != "2x3";
        EXPECT_EQ(w.messages, c.told) << c.rows << "/" << c.columns;
        EXPECT_EQ(
            std::to_string(intent.imageBoxDimensions.rows) + "x" + std::to_string(intent.imageBoxDimensions.columns),
            c.stored)
            << c.rows << "/" << c.columns;
        EXPECT_EQ(dialog.applied, saved) << c.rows << "/" << c.columns;
        // One bad box stops the whole save: the description, though valid, is not stored either.
        EXPECT_EQ(intent.description, saved ? "edited" : "kept") << c.rows << "/" << c.columns;
        EXPECT_EQ(dialog.isVisible(), !saved) << c.rows << "/" << c.columns;
        if (saved)
            EXPECT_EQ(rows->Text().toStdString() + "x" + columns->Text().toStdString(), c.stored);
        else
            EXPECT_EQ(rows->Text().toStdString(), c.rows) << "what was typed stays to be mended";
    }

    NsHPWizardPG::PresentationIntent intent;
    builder::EditPresIntentDlg dialog(nullptr, &intent);
    auto* rows = dialog.findChild<builder::SpinEdit*>("tileRows");
    auto* columns = dialog.findChild<builder::SpinEdit*>("tileColumns");
    ASSERT_TRUE(rows && columns);
    std::int64_t now = 0;
    for (builder::SpinEdit* spin : {rows, columns}) spin->clock = [&now] { return now; };
    struct Step {
        builder::SpinEdit* spin;
        const char* typed;
        int key;
        const char* shown;
    };
    // As with the window arrows, the bound comes first: 9 rows become 4 and then 3, and 0 columns
    // become 1 and then 2.
    const Step steps[] = {
        {rows, "4", Qt::Key_Up, "4"},    {rows, "1", Qt::Key_Down, "1"},  {rows, "3", Qt::Key_Up, "4"},
        {rows, "9", Qt::Key_Down, "3"},  {columns, "8", Qt::Key_Up, "8"}, {columns, "1", Qt::Key_Down, "1"},
        {columns, "7", Qt::Key_Up, "8"}, {columns, "0", Qt::Key_Up, "2"},
    };
    for (const Step& s : steps) {
        s.spin->SetText(s.typed);
        SendKey(s.spin, QEvent::KeyPress, s.key);
        SendKey(s.spin, QEvent::KeyRelease, s.key);
        EXPECT_EQ(s.spin->Text().toStdString(), s.shown) << s.spin->objectName().toStdString() << " " << s.typed;
    }
    // held for seconds, the tile arrows still go one at a time
    columns->SetText("1");
    SendKey(columns, QEvent::KeyPress, Qt::Key_Up);
    // After 3.1 seconds a window arrow would go in steps of 50. The tile columns go from 1 to 2 on
    // the press and to 3 on this step.
    now = 3100;
    columns->stepBy(1);
    SendKey(columns, QEvent::KeyRelease, Qt::Key_Up);
    EXPECT_EQ(columns->Text().toStdString(), "3");
}

TEST(BuilderPresentationIntent, EqualIntentsShareARowAndAnIntentEditedToTheDefaultGoes) {
    const std::string flip = "<PresentationIntent FlipHorizontal='Y'><ImageBoxDimensions Rows='1' Columns='1'/>"
                             "<DisplaySetPatientOrientation RightEdge='' BottomEdge=''/><LUTInformation/></PresentationIntent>";
    // One cell on image set 1 with the given intent, or with none when the text is empty.
    auto set = [](const std::string& intent) {
        return "<ChoiceDisplaySet><DisplaySet Description='' ImageSetNumber='1'>" + intent + "<MatchingImages/></DisplaySet></ChoiceDisplaySet>";
    };
    Wizard w(Alone(Protocol("P", "", Group(Screen(1, 3, set(flip) + set(flip) + set(""))) + Group(Screen(1, 1, Residual()), true))),
             "me", false);
    w.sheet->SetActivePage(1);
    builder::HPWizPgPage& page = w.sheet->PgPage();
    builder::HPWizPresIntent& intents = *page.PresentationIntentPage();
    // The two equal flips share row 1, and the cell without an intent uses the default in row 0.
    ASSERT_EQ(intents.Table().size(), 2u) << ::testing::PrintToString(w.messages);
    EXPECT_EQ(intents.Table().front().GetSummaryText(), "Default");
    EXPECT_EQ(page.View(0, 1)->DisplaySet().presentationIntent.number, 1);
    intents.runEditor = [](NsHPWizardPG::PresentationIntent& intent) {
        intent.flipHorizontal = false;
        return true;
    };
    intents.OnEditItem(1);
    // Without its flip the intent equals the default. The row disappears, and both its cells go
    // back to number 0.
    EXPECT_EQ(intents.Table().size(), 1u);
    EXPECT_FALSE(page.View(0, 0)->DisplaySet().presentationIntent.flipHorizontal);
    EXPECT_EQ(page.View(0, 0)->DisplaySet().presentationIntent.number, 0);
    // the sheet shows all three pages for a shown viewport
    page.View(0, 0)->SelectByClick(false);
    EXPECT_EQ(page.DisplaySetSheet()->count(), 3);
}

TEST(BuilderList, ExclusiveTicksClicksOutsideAndInPlaceEditsThatEscapeUndoes) {
    App();
    builder::HPWizListCtrl list(nullptr);
    // Column 0 holds the text and column 1 the tick; the value column is added behind them as
    // column 2.
    builder::SetUpTickTable(list, "Text", "Use");
    list.InsertSizedColumn(2, "Value", 10);
    list.SetColumnKind(2, builder::kTextColumn);
    // Rows are counted from 0, but their own numbers start at 1. In the log "tick" gives the row
    // and "row" gives the number, so the two cannot be confused.
    for (int n = 1; n <= 2; ++n) builder::AppendTableRow(list, "row " + std::to_string(n), n, Qt::white);
    std::vector<std::string> told;
    list.onTickClicked = [&](int row) { told.push_back("tick " + std::to_string(row)); };
    // The click may report no row at all, which appears in the log as -1.
    list.onRowClicked = [&](builder::RowState* s) { told.push_back("row " + std::to_string(s ? s->number : -1)); };
    list.onOutsideClicked = [&] { told.push_back("outside"); };
    list.onEditEnded = [&](int row, int column, const std::string& text) {
        told.push_back("edit " + std::to_string(row) + "," + std::to_string(column) + "=" + text);
    };
    auto ticks = [&] { return std::to_string(list.GetRowState(0)->ticked) + std::to_string(list.GetRowState(1)->ticked); };
    list.OnClickCell(0, 1);
    EXPECT_EQ(ticks(), "10");
    list.OnClickCell(1, 1);
    EXPECT_EQ(ticks(), "01") << "the tick moves";
    list.OnClickCell(1, 1);
    EXPECT_EQ(ticks(), "00") << "a ticked row's tick cell unticks it";
    list.OnClickCell(0, 0);
    EXPECT_EQ(ticks(), "10") << "a click on the text ticks the row";
    // the list draws the ticked row's tick, and none in the other row
    list.resize(700, 120);
    // A picture of what was painted, to compare with the states checked above.
    const QImage shot = list.viewport()->grab().toImage();
    auto black = [&](int row) {
        const QRect r = list.visualItemRect(list.topLevelItem(row));
        const int left = list.header()->sectionViewportPosition(1);
        int count = 0;
        for (int x = left; x < left + list.columnWidth(1); ++x)
            for (int y = r.top(); y <= r.bottom(); ++y) count += shot.pixelColor(x, y) == QColor(Qt::black);
        return count;
    };
    // 21 black pixels are the seven strokes of 3 pixels each that make up one tick.
    EXPECT_EQ(black(0), 21);
    EXPECT_EQ(black(1), 0);
    // There is no row 5, so this counts as a click outside the rows.
    list.OnClickCell(5, 0);
    // a text column of a list without editable labels opens nothing but reports the click
    list.OnClickCell(1, 2);
    EXPECT_FALSE(list.TextEditor().isVisible());
    // The first three clicks on tick cells report a tick, also when it is taken away. The click on
    // the text reports the row instead, although it ticks it as well.
    EXPECT_EQ(told, (std::vector<std::string>{"tick 0", "tick 1", "tick 1", "row 1", "outside", "row 2"}));

    list.SetEditableLabels(true);
    list.show();
    told.clear();
    // With editable labels switched on, the same click that only reported the row before now opens
    // the editor.
    list.OnClickCell(1, 2);
    list.TextEditor().setText("typed");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Keys go directly to the open editor, since off screen it need not have the keyboard focus.
    QApplication::sendEvent(&list.TextEditor(), &escape);
    EXPECT_EQ(list.CellText(1, 2), "") << "Escape keeps the old text";
    list.OnClickCell(1, 2);
    list.TextEditor().setText("kept");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&list.TextEditor(), &enter);
    EXPECT_EQ(list.CellText(1, 2), "kept");
    EXPECT_EQ(told.back(), "edit 1,2=kept");

    // a drop-down ends its edit when its list closes, with the entry chosen there
    list.InsertSizedColumn(3, "Operator", 10);
    list.SetColumnKind(3, builder::kDropDownColumn);
    // The entries of the drop-down come from the row, so they have to be there before the click
    // opens it.
    list.GetRowState(0)->allowedValues = {"EQUALS", "KEYWORDS"};
    list.OnClickCell(0, 3);
    builder::ListComboCtrl& combo = list.ComboEditor();
    ASSERT_TRUE(combo.isVisible());
    combo.showPopup();
    combo.setCurrentIndex(combo.findText("KEYWORDS"));
    combo.hidePopup();
    // Closing the list ends the edit by way of the event loop, so the events are run before the
    // result is read.
    QApplication::processEvents();
    EXPECT_FALSE(combo.isVisible());
    EXPECT_EQ(list.CellText(0, 3), "KEYWORDS");
    // scrolling ends an open editor with what it holds, rather than leave it over another cell
    for (int n = 3; n <= 30; ++n) builder::AppendTableRow(list, "row " + std::to_string(n), n, Qt::white);
    list.OnClickCell(1, 2);
    ASSERT_TRUE(list.TextEditor().isVisible());
    list.TextEditor().setText("scrolled");
    // The 28 rows added above give the list something to scroll; a list that fits its window would
    // not move, and the editor would stay open.
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    EXPECT_FALSE(list.TextEditor().isVisible());
    EXPECT_EQ(list.CellText(1, 2), "scrolled");
}

}  // namespace
}  // namespace korvia::protocols::test
