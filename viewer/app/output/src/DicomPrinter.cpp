/*
 * Drives a DICOM printer over one association: a film session, one film box at a time, and the
 * image boxes the printer lists for it. The calls build on each other: OpenSession, CreateFilmBox,
 * SetImageBox for each position, PrintFilmBox, DeleteFilmBox, and EndSession last. A step called
 * without the session or box it needs returns false and sends nothing. The steps that send run
 * through Call, which turns a false result or a thrown CDICOMException into a logged text; for all
 * but the deletes that text stays in error_.
 */
#include "korvia/viewer/app/DicomPrinter.h"

#include <charconv>

#include "korvia/sitebase/Log.h"
#include "korvia/studyservices/DICOMException.h"
#include "korvia/studyservices/PrintFilmBox.h"
#include "korvia/studyservices/PrintSession.h"

namespace korvia::viewer::app {

namespace {

using studyservices::CDICOMException;

// The N-operations throw their failures by pointer; the catcher owns them. A step with a
// `context` shows its failure to the user through `shown`; the deletes only log theirs.
template <typename F>
bool Call(F&& step, std::string& error, const char* where, const DicomPrinter::FailureShown* shown = nullptr,
          const char* context = nullptr) {
    try {
        // Success leaves `error` as it was, so an earlier failure's text can still be there after
        // a later step went well.
        if (step()) return true;
        error = std::string(where) + " failed";
    } catch (CDICOMException* e) {
        // Frees the exception on leaving the block, after `shown` has used it; a `shown` that
        // wants to keep it must copy what it needs.
        std::unique_ptr<CDICOMException> owned(e);
        std::string text, comment;
        owned->GetStatusText(text);
        owned->GetInterpretation(comment);
        // The comment is added in brackets only when it says more than the status text, so the
        // same words don't appear twice.
        error = std::string(where) + ": " + text + (comment.empty() || comment == text ? "" : " (" + comment + ")");
        sitebase::Log("DicomPrinter --> " + error, sitebase::MISC);
        if (shown && *shown && context) (*shown)(*owned, context);
        return false;
    }
    sitebase::Log("DicomPrinter --> " + error, sitebase::MISC);
    return false;
}

// A density text as the film box sends it; none: not a number of 0..65535.
std::optional<std::uint16_t> Density(const std::string& text) {
    // The whole text must be digits: "300" gives 300, while "", "-1", "1.5" and "70000" give none,
    // and the film box is then sent without that density.
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

DicomPrinter::DicomPrinter(int applicationID, PrinterAddress address, PrintAttributes attributes)
    : applicationID_(applicationID), address_(std::move(address)), attributes_(std::move(attributes)) {}

// A job left halfway still deletes its film box and session and closes the association here.
DicomPrinter::~DicomPrinter() { EndSession(); }

bool DicomPrinter::OpenSession() {
    // Opening again, as after a failed try, starts by ending the session still held, so its
    // association is not left open.
    EndSession();
    session_ = std::make_unique<studyservices::CBasicFilmSession>();
    session_->SetApplicationID(applicationID_);
    // An empty attribute is not set on the session at all, rather than sent as an empty value.
    if (!attributes_.priority.empty()) session_->SetPrintPriority(attributes_.priority);
    if (!attributes_.medium.empty()) session_->SetMediumType(attributes_.medium);
    if (!attributes_.copies.empty()) session_->SetNumberOfCopies(attributes_.copies);
    if (!attributes_.destination.empty()) session_->SetFilmDestination(attributes_.destination);
    session_->SetExceptionOnFailure();
    // A refused association is reported through error_ and the log alone; failureShown_ hears only
    // of exceptions thrown in the steps run by Call.
    if (session_->Open(address_.host, address_.port, "", address_.aeTitle) != 1) {
        error_ = "the printer " + address_.aeTitle + " at " + address_.host + ":" + address_.port + " did not accept the association";
        sitebase::Log("DicomPrinter --> " + error_, sitebase::MISC);
        session_->Close();
        session_.reset();
        return false;
    }
    if (!Call([&] { return session_->NCreate() == 1; }, error_, "film session N-CREATE", &failureShown_,
              "CDICOMPrint::CreateBasicFilmSession")) {
        // Closed without N-DELETE, since the printer did not confirm a session to delete. With
        // session_ reset, CreateFilmBox returns false until OpenSession succeeds.
        session_->Close();
        session_.reset();
        return false;
    }
    return true;
}

bool DicomPrinter::CreateFilmBox() {
    if (!session_) return false;
    // The film box works on the session's association and names the session's UID, so it has to be
    // created after the session and deleted before that is closed.
    box_ = std::make_unique<studyservices::CBasicFilmBox>(session_->GetApplicationID(), session_->GetAssociationID());
    box_->SetBasicFilmSessionSOPInstanceUID(session_->GetSOPInstanceUID());
    const PrintAttributes& a = attributes_;
    if (!a.format.empty()) box_->SetImageDisplayFormat(a.format);
    if (!a.orientation.empty()) box_->SetFilmOrientation(a.orientation);
    if (!a.filmSize.empty()) box_->SetFilmSizeID(a.filmSize);
    if (!a.smoothing.empty()) box_->SetSmoothingType(a.smoothing);
    if (!a.trim.empty()) box_->SetTrim(a.trim);
    if (auto d = Density(a.minDensity)) box_->SetMinDensity(*d);
    if (auto d = Density(a.maxDensity)) box_->SetMaxDensity(*d);
    if (!a.border.empty()) box_->SetBorderDensity(a.border);
    if (!a.empty.empty()) box_->SetEmptyImageDensity(a.empty);
    if (!a.configuration.empty()) box_->SetConfigurationInformation(a.configuration);
    box_->SetExceptionOnFailure();
    if (Call([&] { return box_->NCreate() == 1; }, error_, "film box N-CREATE", &failureShown_,
             "CDICOMPrint::CreateBasicFilmBox")) return true;
    // Drops box_, so ImageBoxCount gives 0 and PrintFilmBox false after a failed create; error_
    // keeps the reason for the create.
    DeleteFilmBox();
    return false;
}

int DicomPrinter::ImageBoxCount() { return box_ ? static_cast<int>(box_->ImageBoxSOPInstanceUIDs.size()) : 0; }

bool DicomPrinter::SetImageBox(int position, const GreyPicture& picture) {
    // Positions count from 1 and the UID list from 0: position 1 takes the UID at index 0.
    if (!session_ || !box_ || position < 1 || position > ImageBoxCount()) return false;
    // Rows and columns are sent as 16-bit values; 65536 would wrap to 0 in the casts below.
    if (picture.rows <= 0 || picture.columns <= 0 || picture.rows > 65535 || picture.columns > 65535) return false;
    studyservices::CBasicGrayscaleImageBox image(session_->GetAssociationID());
    image.SetSOPInstanceUID(box_->ImageBoxSOPInstanceUIDs[static_cast<std::size_t>(position - 1)]);
    image.SetImagePosition(static_cast<std::uint16_t>(position));
    image.SetPreformattedGrayscaleImageSequence(1, "MONOCHROME2", static_cast<std::uint16_t>(picture.rows),
                                                static_cast<std::uint16_t>(picture.columns), "1\\1", 8, 8, 7, 0,
                                                picture.pixels.data(), static_cast<std::uint32_t>(picture.pixels.size()));
    // The crop behaviour goes only with a requested size; without one neither is sent.
    if (!requestedSize_.empty()) {
        image.SetRequestedImageSize(requestedSize_);
        image.SetRequestedDecimateCropBehaviour("CROP");
    }
    if (!attributes_.magnification.empty()) image.SetMagnificationType(attributes_.magnification);
    if (!attributes_.smoothing.empty()) image.SetSmoothingType(attributes_.smoothing);
    if (!attributes_.polarity.empty()) image.SetPolarity(attributes_.polarity);
    image.SetExceptionOnFailure();
    return Call([&] { return image.NSet() == 1; }, error_, "image box N-SET", &failureShown_, "CDICOMPrint::OnPrint");
}

bool DicomPrinter::PrintFilmBox() {
    return box_ && Call([&] { return box_->NAction() == 1; }, error_, "film box N-ACTION", &failureShown_,
                        "CDICOMPrint::OnPrint");
}

// The deletes' failures are logged only: the problem the user is asked about stays the one that
// ended the step (a box the printer refused to make cannot be deleted either).
void DicomPrinter::DeleteFilmBox() {
    std::string error;
    if (box_) Call([&] { return box_->NDelete() == 1; }, error, "film box N-DELETE");
    // Dropped even when the printer refused the delete, so the box is not deleted a second time by
    // EndSession.
    box_.reset();
}

void DicomPrinter::EndSession() {
    // The box goes first because its N-DELETE needs the association that Close ends. Calling this
    // again with nothing open does nothing, which OpenSession and the destructor rely on.
    DeleteFilmBox();
    if (!session_) return;
    std::string error;
    Call([&] { return session_->NDelete() == 1; }, error, "film session N-DELETE");
    session_->Close();
    session_.reset();
}

}  // namespace korvia::viewer::app
