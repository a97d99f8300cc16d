// Studies and images documents for the engine tests, and an engine object made in-process.
#pragma once

#include <string>
#include <vector>

#include "HPEngineImpl.h"
#include "ProtocolFixtures.h"
#include "korvia/protocols/HpEngine.h"

namespace korvia::protocols::test {

// Constructs the engine class directly with new, so a test using it needs no registered module and
// no key store. The caller receives only the IKorviaHpEngine2 interface.
inline ComPtr<IKorviaHpEngine2> NewEngine() {
    ComPtr<engine::HPEngineImpl> impl(new engine::HPEngineImpl);
    return impl.As<IKorviaHpEngine2>(IID_IKorviaHpEngine2);
}

struct Study {
    std::string uid;
    std::string date;  // "" leaves StudyDate out
    std::string time = "120000";
    std::string extra = "";  // further attributes
};

// The values are pasted into single-quoted attributes without escaping, so a caller must escape an
// apostrophe or ampersand itself. An empty date still leaves the default time in place: {"U", ""}
// gives StudyInstanceUID='U' StudyTime='120000' and no StudyDate.
inline ComPtr<XmlDocument> Studies(const std::vector<Study>& studies) {
    std::string text = "<StudyInfoList xmlns='studies'>";
    for (const auto& s : studies) {
        text += "<StudyInfo StudyInstanceUID='" + s.uid + "'";
        if (!s.date.empty()) text += " StudyDate='" + s.date + "'";
        if (!s.time.empty()) text += " StudyTime='" + s.time + "'";
        text += " " + s.extra + "/>";
    }
    return Parse(text + "</StudyInfoList>");
}

// Records as "uid:number" texts.
inline std::vector<std::string> Texts(const std::vector<IMAGE_SET_INFO>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(Utf16ToUtf8(r.bstrStudyUID) + ":" + Utf16ToUtf8(r.bstrImgSetNr));
    return out;
}

// The fallback text makes a missing error show up as a plain mismatch in the comparison, where
// reading the empty optional would be undefined.
inline std::string ErrorText() {
    auto info = GetErrorInfo();
    return info ? Utf16ToUtf8(info->description) : std::string("(no error information)");
}

}  // namespace korvia::protocols::test
