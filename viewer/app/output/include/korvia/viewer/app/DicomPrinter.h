// The printer of a print job through the suite's print client: the association to the printer's
// address, the film session and film boxes with the dialog's attribute texts (empty: not sent).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvia/viewer/app/PrintLayout.h"

namespace korvia::studyservices {
class CBasicFilmSession;
class CBasicFilmBox;
class CDICOMException;
}  // namespace korvia::studyservices

namespace korvia::viewer::app {

struct PrinterAddress {
    std::string host, port, aeTitle;
};

// The texts the dialog sends, as the Printers row and the user give them.
struct PrintAttributes {
    // film session
    std::string priority, medium, copies, destination;
    // film box
    std::string format, orientation, filmSize, smoothing, trim, minDensity, maxDensity, border, empty, configuration;
    // image box
    std::string magnification, polarity = "NORMAL";
    // user scale: the image's requested size in mm, empty otherwise
};

class DicomPrinter : public PrintPeer {
public:
    DicomPrinter(int applicationID, PrinterAddress address, PrintAttributes attributes);
    ~DicomPrinter() override;
    bool OpenSession() override;
    bool CreateFilmBox() override;
    int ImageBoxCount() override;
    bool SetImageBox(int position, const GreyPicture& picture) override;
    bool PrintFilmBox() override;
    void DeleteFilmBox() override;
    void EndSession() override;
    // Requested image size (mm) and crop for the next image boxes; empty: not sent.
    void SetRequestedSize(const std::string& millimetres) { requestedSize_ = millimetres; }
    // The print client's last error, for the log.
    const std::string& LastError() const { return error_; }
    std::string LastProblem() const override { return error_; }
    // Told a failure the printer answered while the session or a film box is made or a film is
    // filled and printed, with the place it happened, before the job asks whether to try again.
    using FailureShown = std::function<void(studyservices::CDICOMException& failure, const std::string& context)>;
    void SetFailureShown(FailureShown shown) { failureShown_ = std::move(shown); }

private:
    int applicationID_;
    PrinterAddress address_;
    PrintAttributes attributes_;
    std::string requestedSize_, error_;
    std::unique_ptr<studyservices::CBasicFilmSession> session_;
    std::unique_ptr<studyservices::CBasicFilmBox> box_;
    FailureShown failureShown_;
};

}  // namespace korvia::viewer::app
