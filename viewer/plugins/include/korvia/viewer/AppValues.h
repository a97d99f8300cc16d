// Values the viewer reads once at start-up and every part then shares without a lock; the
// cipher markers of stored names and the application's cipher object.
#pragma once

#include <functional>
#include <string>

namespace korvia::sitebase {
class CDatabase;
}

namespace korvia::viewer {

// Written on the user-interface thread before any worker thread starts.
struct AppValues {
    std::string InstallDir;      // without a trailing separator
    std::string ImageStorageDir;
    int ViewerLanguageID = 1033;
    korvia::sitebase::CDatabase* StudyIndexDatabase = nullptr;  // not owned
    bool DatabaseIsSQLServer = false;
    float DisplayGamma = 1.0f;
    bool PerformanceLogging = false;
    std::string OverlayFontFace;
    int OverlayFontScale = 240;
};
AppValues& App();

// "####" (false, true), "$$$$" (true, true), "@@@@" (false, false), "!!!!" (true, false): 1 with
// the flags set; any other start 0 with the flags untouched.
int ParseCipherMarker(const std::string& text, bool& hexCoded, bool& tableForm);
void StripCipherMarker(std::string& text);

}  // namespace korvia::viewer

// The application's cipher object. Until the program hands it the cipher that holds the user's
// password, only the table form is kept here; without a key the keyed form fails and leaves the
// text as it was.
class CEncryptInfo {
public:
    // 1 with the text replaced, 0 with it unchanged.
    int Decrypt(std::string& text, bool hexCoded, bool tableForm) const;
    int Encrypt(std::string& text, bool hexCoded, bool tableForm) const;
    static CEncryptInfo& Application();

    // The program's cipher; set once at start-up, before any worker thread reads a value.
    struct Engine {
        std::function<int(std::string&, bool, bool)> decrypt, encrypt;
    };
    static void SetEngine(Engine engine);

private:
    static Engine& TheEngine();
};
