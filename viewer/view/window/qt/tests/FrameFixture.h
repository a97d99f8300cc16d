// A data source built in code whose study the study manager opens into the main frame: CT
// slices with their headers and pixels, an event handler that accepts every study and keeps
// which studies it was told were closed.
#pragma once

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <cstring>
#include <optional>

#include "MainFrame.h"
#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/studies/StudyManager.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::view::window::qt::test {

// Turns the source's closing notices into data a test can compare: UnregisterStudies appends the
// UIDs it is handed, in order and with repeats kept, so a study told twice shows up twice.
struct ClosingHandler : DSXEventHandler {
    // A reference into the factory that made the handler: the notices stay readable after the
    // handler is gone, and the factory has to outlive it.
    std::vector<std::string>& closed;
    explicit ClosingHandler(std::vector<std::string>& c) : closed(c) {}
    int RegisterStudy(const std::string&, const std::string&, int, int, DSXWindow, int, NotifyCallback) override { return 0; }
    int UnregisterStudies(const std::string* uids, int count, int, DSXWindow) override {
        for (int i = 0; i < count; ++i) closed.push_back(uids[i]);
        return 1;
    }
    int RetrieveItems(void* const*, int, int) override { return 1; }
    int NotifyItems(int, void* const*, int, int, CEncryptInfo*, int) override { return 0; }
};

// Handlers made by one factory write to one list, so the closings of several windows land there in
// the order they happen. The factory keeps no pointer to a handler it hands out.
struct LoadingFactory : dsx::FakeDSXFactory {
    std::vector<std::string> closed;
    using FakeDSXFactory::FakeDSXFactory;
    DSXEventHandler* CreateDSXEventHandler() override { return new ClosingHandler(closed); }
};

// Answers without a user, so a load cannot wait on a dialog. Messages and exceptions are kept in
// errors; the questions and the share dialog leave no trace there.
struct QuietPrompts : studies::StudyPrompts {
    std::vector<std::string> errors;
    void Message(const std::string& text) override { errors.push_back(text); }
    bool AskYesNo(const std::string&) override { return true; }
    Answer AskYesNoCancel(unsigned) override { return Answer::No; }
    studies::UnreachableAnswer AskServerUnreachable(const std::string&, const std::string&, const std::string&) override {
        return {};
    }
    void ShowException(const KorviaException& e, const std::string& context) override {
        errors.push_back(context + ": " + e.GetMessage() + " " + e.GetDetail());
    }
    void ShowShareDialog(const std::vector<studies::SharePatient>&) override {}
    bool ShowDiskWarning() override { return false; }
};

inline constexpr DSXTag T(unsigned short g, unsigned short e) { return DSXMakeTag(g, e); }

// A 16-bit CT slice of `size` square whose stored values are given; its header as a CT file has it.
inline dsx::FakeDSXHeader& AddSlice(dsx::FakeDSXSource& source, const std::string& study, const std::string& series,
                                    const std::string& sop, int instance, int size,
                                    const std::vector<unsigned char>& pixels) {
    // The pixels must fill size * size samples of two bytes, 512 bytes for a 16 square slice;
    // nothing here checks it.
    dsx::FakeDSXHeader& h = source.AddImage(study, series, sop, "CT");
    h.SetText(T(0x0020, 0x0013), std::to_string(instance));
    h.SetText(T(0x0028, 0x0010), std::to_string(size));
    h.SetText(T(0x0028, 0x0011), std::to_string(size));
    h.SetText(T(0x0028, 0x0100), "16");
    // Twelve stored bits, highest bit 11, signed: values from -2048 to 2047.
    h.SetText(T(0x0028, 0x0101), "12");
    h.SetText(T(0x0028, 0x0102), "11");
    h.SetText(T(0x0028, 0x0103), "1");
    h.SetText(T(0x0028, 0x0004), "MONOCHROME2");
    h.SetText(T(0x0028, 0x0002), "1");
    // With slope 1 a stored 1024 reads as 0 HU.
    h.SetText(T(0x0028, 0x1052), "-1024");
    h.SetText(T(0x0028, 0x1053), "1");
    h.SetText(T(0x0028, 0x1050), "40");
    h.SetText(T(0x0028, 0x1051), "400");
    h.SetText(T(0x0028, 0x0030), "0.7\\0.7");
    // Rows along x and columns along y, so slices stack along z: instance 1 lies at 5, instance 2
    // at 10.
    h.SetText(T(0x0020, 0x0037), "1\\0\\0\\0\\1\\0");
    h.SetText(T(0x0020, 0x0032), "0\\0\\" + std::to_string(instance * 5));
    // One frame of reference for all slices, whatever their study.
    h.SetText(T(0x0020, 0x0052), "1.9.9");
    source.SetPixels(sop, pixels);
    return h;
}

// The samples as the data source hands signed ones over: moved up by half their 12-bit range.
inline std::vector<unsigned char> FlatPixels(int size, int hu) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size) * size * 2);
    // 1024 undoes the header's intercept and 2048 is half of 4096: 40 HU becomes 3112. Values from
    // -3072 to 1023 stay within 12 bits.
    const auto v = static_cast<std::uint16_t>(hu + 1024 + 2048);
    for (std::size_t i = 0; i < bytes.size(); i += 2) std::memcpy(&bytes[i], &v, 2);
    return bytes;
}

// Records differ in their study UID only, so all studies belong to patient P1. The factory is kept
// as a plain pointer.
inline StudyRootTags Record(const std::string& study, DSXObjectFactory* factory) {
    StudyRootTags r;
    r.StudyInstanceUID = study;
    r.PatientID = "P1";
    r.PatientsName = "DOE^JANE";
    r.StudyDate = "20240510";
    r.StudyTime = "093000";
    r.Modality = "CT";
    r.Factory = factory;
    return r;
}


// Without an MDI area the list is empty, and subwindows of another type are skipped. The pointers
// are borrowed: fetch the list again once a window has closed.
inline std::vector<SeriesWindowFrame*> Frames(app::MainFrame& frame) {
    std::vector<SeriesWindowFrame*> out;
    if (auto* mdi = frame.findChild<QMdiArea*>())
        for (QMdiSubWindow* w : mdi->subWindowList())
            if (auto* f = dynamic_cast<SeriesWindowFrame*>(w)) out.push_back(f);
    return out;
}

}  // namespace korvia::viewer::view::window::qt::test
