// A notice that keeps what the models would have shown.
#pragma once

#include <string>
#include <vector>

#include "korvia/viewer/prefs/Notice.h"

namespace korvia::viewer::prefs::test {

class RecordingNotice : public Notice {
public:
    void ShowMessage(const std::string& text, const std::string& caption, Icon) override {
        messages.push_back(caption + "|" + text);
    }
    void ShowException(const KorviaException& error, const std::string& location) override {
        exceptions.push_back(location + "|" + error.GetDetail());
    }
    std::vector<std::string> messages, exceptions;
};

}  // namespace korvia::viewer::prefs::test
