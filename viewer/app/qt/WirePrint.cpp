#include "WirePrint.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "PrinterForm.h"
#include "WirePrinters.h"
#include "WireFiles.h"
#include "WireView.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/platform/AsideRuns.h"
#include "korvia/platform/ui/PeerWait.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/studyservices/DICOMException.h"
#include "korvia/viewer/app/DicomPrinter.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/kit/qt/ExceptionDialog.h"
#include "korvia/viewer/app/PrintLayout.h"
#include "korvia/viewer/app/PrintRender.h"
#include "korvia/viewer/app/PrinterTable.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

using ids::kDicomPrint;

using view::window::qt::SeriesWindowFrame;

QString PrintQs(const std::string& s) { return QString::fromStdString(s); }

// A failure the printer answered, as the exception dialog shows it; `calibration` names the
// calibration job's own steps after it. Read where it is caught, shown on the interface thread.
kit::qt::DicomFailure PrintFailure(studyservices::CDICOMException& e) {
    kit::qt::DicomFailure f;
    f.statusClass = e.GetStatusText(f.statusText);
    e.GetInterpretation(f.message);
    f.context = e.GetContext();
    f.hasResponse = e.GetMessageID() != -1;
    f.status = e.GetStatus();
    f.errorComment = e.GetErrorComment();
    f.affectedClass = e.GetAffectedSOPClassUID();
    f.affectedInstance = e.GetAffectedSOPInstanceUID();
    f.requestedClass = e.GetRequestedSOPClassUID();
    f.requestedInstance = e.GetRequestedSOPInstanceUID();
    f.eventTypeId = e.GetEventTypeID();
    f.actionTypeId = e.GetActionTypeID();
    f.violatedAttributes = e.GetAttributeIdentifierList();
    return f;
}
void ShowPrintFailure(const kit::qt::DicomFailure& f, const std::string& where, bool calibration) {
    kit::qt::ShowDICOMExceptionDialog(
        f, calibration && where == "CDICOMPrint::OnPrint" ? std::string("CDICOMPrint::OnPrintCalibrationImage") : where);
}

// The printer's failures of a job run aside, each shown on the interface thread before the job
// goes on (and asks whether to try again); none once the job is given up.
void ShowFailuresThere(DicomPrinter& printer, platform::ui::StepLine& line, bool calibration) {
    printer.SetFailureShown([&line, calibration](studyservices::CDICOMException& e, const std::string& where) {
        line.Ask<bool>([f = PrintFailure(e), where, calibration] {
            ShowPrintFailure(f, where, calibration);
            return true;
        }, false);
    });
}

// The print jobs under way: a printer that takes the connection and never answers is waited for
// aside, and a job given up on ends here unseen, its session ended as on every path.
platform::AsideRuns& PrintRuns() {
    static platform::AsideRuns runs;
    return runs;
}

std::optional<PrinterRow> PrinterByTitle(const std::string& aeTitle) { return FindPrinter(App().StudyIndexDatabase, aeTitle); }

// A marked image of the window with the display state it is shown with.
struct PrintImage {
    CImage* image = nullptr;
    CSeriesSettings* settings = nullptr;
    CImageAttributes* attributes = nullptr;
    view::SeriesView* view = nullptr;
};

// Every marked image of the series of each pane, pane by pane, the whole series not only its tiles.
std::vector<PrintImage> CollectMarkedImages(SeriesWindowFrame& window) {
    std::vector<PrintImage> found;
    std::set<CSeriesSettings*> seen;
    for (int r = 0; r < window.Model().GetRows(); ++r)
        for (int c = 0; c < window.Model().GetColumns(); ++c) {
            view::SeriesView* v = window.Model().GetView(r * window.Model().GetColumns() + c);
            CSeriesSettings* settings = v ? v->GetSeriesSettings() : nullptr;
            CSeriesNode* series = v ? v->GetSeries() : nullptr;
            if (!settings || !series || !seen.insert(settings).second) continue;
            std::vector<CImageAttributes*>* attributes = settings->GetImageAttributesArray();
            if (!attributes) continue;
            for (int i = 0; i < series->GetImageCount() && i < static_cast<int>(attributes->size()); ++i) {
                CImage* image = series->GetImage(i);
                CImageAttributes* a = (*attributes)[static_cast<std::size_t>(i)];
                if (image && a && a->marked) found.push_back({image, settings, a, v});
            }
        }
    return found;
}

class DicomPrintDialog : public QDialog {
public:
    DicomPrintDialog(FrameServices& frame, SeriesWindowFrame& window) : QDialog(&frame.DialogParent()), frame_(frame) {
        setWindowTitle("DICOM Print");
        setObjectName("DicomPrintDialog");
        images_ = CollectMarkedImages(window);
        auto* form = new QFormLayout;
        printer_ = new QComboBox;
        form->addRow("Printer:", printer_);
        form_.Build(*form);

        auto* scaling = new QGroupBox("Scaling");
        auto* sl = new QHBoxLayout(scaling);
        fit_ = new QRadioButton("Fit size");
        user_ = new QRadioButton("User scale");
        wysiwyg_ = new QRadioButton("WYSIWYG");
        scale_ = new QSpinBox;
        scale_->setRange(0, 999);  // the range is checked at Print, as typed
        scale_->setValue(100);
        scale_->setSuffix(" %");
        fit_->setChecked(true);
        scale_->setEnabled(false);
        for (QWidget* w : std::initializer_list<QWidget*>{fit_, user_, scale_, wysiwyg_}) sl->addWidget(w);
        connect(user_, &QRadioButton::toggled, scale_, &QWidget::setEnabled);
        int calibrated = 0, spaced = 0;
        for (const PrintImage& p : images_) {
            if (p.image->userCalibration) ++calibrated;
            else if (p.image->rowSpacing > 1e-6 && p.image->columnSpacing > 1e-6) ++spaced;
        }
        if (!calibrated && !spaced) user_->setEnabled(false);

        auto* buttons = new QHBoxLayout;
        auto* print = new QPushButton("&Print");
        auto* cancelPrint = new QPushButton("Cancel");
        cancelPrint->setObjectName("cancelPrint");
        auto* calibration = new QPushButton("Print &Calibration Image");
        auto* cancelCalibration = new QPushButton("Cancel");
        cancelCalibration->setObjectName("cancelCalibration");
        auto* queue = new QPushButton("&Queue...");
        auto* close = new QPushButton("Close");
        print->setDefault(true);
        for (QPushButton* b : {print, cancelPrint, calibration, cancelCalibration, queue, close}) buttons->addWidget(b);
        connect(queue, &QPushButton::clicked, this, [this] { RunPrintQueueDialog(this); });
        connect(print, &QPushButton::clicked, this, [this] { OnPrint(); });
        connect(calibration, &QPushButton::clicked, this, [this] { OnPrintCalibration(); });
        connect(close, &QPushButton::clicked, this, &QDialog::accept);

        // what is printed stays as asked until the job has ended
        auto* settings = new QWidget;
        auto* column = new QVBoxLayout(settings);
        column->setContentsMargins(0, 0, 0, 0);
        column->addLayout(form);
        column->addWidget(scaling);
        status_ = new QLabel;
        status_->setObjectName("printStatus");
        status_->setMinimumHeight(status_->fontMetrics().height());  // the buttons stay where they are
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(settings);
        layout->addWidget(status_);
        layout->addLayout(buttons);
        printing_ = std::make_unique<platform::ui::PeerWait>(this, print, cancelPrint, std::vector<QWidget*>{settings, calibration},
                                                             PrintRuns());
        calibrating_ = std::make_unique<platform::ui::PeerWait>(this, calibration, cancelCalibration,
                                                                std::vector<QWidget*>{settings, print}, PrintRuns());
        printing_->cancelled = calibrating_->cancelled = [this] {
            status_->setText("Print cancelled.");
            sitebase::Log("CDICOMPrint::OnPrint --> cancelled by the user", sitebase::MISC);
        };

        form_.resolution->setCurrentText("200 DPI");
        FillPrinterChoice(*printer_);
        connect(printer_, &QComboBox::currentIndexChanged, this, [this] { LoadPrinterSettings(); });
        if (printer_->count() == 0) {
            for (QWidget* w : std::initializer_list<QWidget*>{printer_, form_.resolution, form_.filmSize, form_.orientation, form_.format, form_.empty,
                                                              form_.destination, form_.magnification, form_.medium, form_.priority, form_.copies, form_.trim,
                                                              form_.smoothing, form_.border, form_.maxDensity, form_.minDensity, calibration,
                                                              form_.configuration})
                w->setEnabled(false);
        } else {
            LoadPrinterSettings();
        }
    }

private:
    void LoadPrinterSettings() {
        const std::optional<PrinterRow> row = PrinterByTitle(printer_->currentData().toString().toStdString());
        form_.Show(row.value_or(PrinterRow{}));
    }
    static std::string Text(const QComboBox* c) { return PrinterForm::Text(c); }
    static std::string Text(const QLineEdit* e) { return PrinterForm::Text(e); }
    FilmLayout Layout() const { return {Text(form_.format), Text(form_.orientation), Text(form_.filmSize), Text(form_.resolution)}; }
    PrintAttributes Attributes() const {
        PrintAttributes a;
        a.priority = Text(form_.priority), a.medium = Text(form_.medium), a.copies = Text(form_.copies), a.destination = Text(form_.destination);
        a.format = Text(form_.format), a.orientation = Text(form_.orientation), a.filmSize = Text(form_.filmSize);
        a.smoothing = Text(form_.smoothing), a.trim = Text(form_.trim), a.minDensity = Text(form_.minDensity);
        a.maxDensity = Text(form_.maxDensity), a.border = Text(form_.border), a.empty = Text(form_.empty);
        a.configuration = Text(form_.configuration), a.magnification = Text(form_.magnification);
        return a;
    }
    ScaleMode Mode() const {
        return fit_->isChecked() ? ScaleMode::FitSize : wysiwyg_->isChecked() ? ScaleMode::Wysiwyg : ScaleMode::UserScale;
    }
    bool Ask(const std::string& text) {
        return QMessageBox::question(this, "Korvia", PrintQs(text), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    void Tell(const std::string& text) { QMessageBox::information(this, "Korvia", PrintQs(text)); }
    // The printer's address; none told to the user.
    std::optional<PrinterAddress> Address() {
        return ChosenPrinterAddress(*printer_, [this](const std::string& text) { Tell(text); });
    }
    int ApplicationID() const {
        objects::CDICOMLibrary* library = ProgramDICOMLibrary();
        return library ? library->GetApplicationID() : -1;
    }

    void OnPrint() {
        if (printing_->Waiting() || calibrating_->Waiting()) return;
        const ScaleMode mode = Mode();
        if (mode == ScaleMode::UserScale && (scale_->value() < kMinPrintScale || scale_->value() > kMaxPrintScale)) {
            Tell(FillNumbers(ViewerText(kTextScaleRange), {kMinPrintScale, kMaxPrintScale}));
            return;
        }
        if (images_.empty()) {
            Tell(ViewerText(kTextNothingMarkedToPrint));
            return;
        }
        std::vector<PrintCandidate> candidates;
        for (const PrintImage& p : images_)
            candidates.push_back({p.image->userCalibration, p.image->rowSpacing, p.image->columnSpacing});
        const auto chosen = ChoosePrintList(candidates, mode, [this](unsigned text) { return Ask(ViewerText(text)); });
        if (!chosen || chosen->empty()) return;
        std::vector<PrintImage> list;
        std::string unreadable;  // an image its source cannot give is named and left off the film
        for (std::size_t i : *chosen) {
            CImage& image = *images_[i].image;
            if (!CImage::GetPixelData(&image) && image.LoadImage(0, 0, 0, 1) != 1 && image.CannotBeRead())
                unreadable += (unreadable.empty() ? "" : "\n") + image.UnreadableText();
            else
                list.push_back(images_[i]);
        }
        if (!unreadable.empty()) Tell(unreadable);
        if (list.empty()) return;
        const FilmLayout layout = Layout();
        if (layout.ImagesPerFilm() <= 0) {
            // a typed format the layout does not know: nothing would be laid out on a film
            std::string text = kNoFilmLayout;
            text.replace(text.find("%s"), 2, layout.format);
            Tell(text);
            return;
        }
        const std::optional<PrinterAddress> address = Address();
        if (!address) return;
        if (audit::AuditLogClient* client = AuditClient())
            for (const PrintImage& p : list) {
                p.image->LoadAttributes();
                try {
                    client->LogEvent(audit::kAuditEventExport, p.image->studyInstanceUID, p.image->accessionNumber,
                                     p.image->patientID, p.image->patientsName, true);
                } catch (const audit::KorviaException&) {
                }
            }
        status_->setText("Connecting... please wait");
        auto printer = std::make_shared<DicomPrinter>(ApplicationID(), *address, Attributes());
        auto outcome = std::make_shared<PrintOutcome>();
        auto error = std::make_shared<std::string>();
        const int scale = scale_->value(), perFilm = layout.ImagesPerFilm(), count = static_cast<int>(list.size());
        // The pictures are drawn and the questions asked here, between the printer's answers (while
        // the job waits for one, so the printer is there; the job owns it, and ends it aside).
        auto render = [list, mode, layout, scale, to = printer.get()](int k) -> std::optional<GreyPicture> {
            const PrintImage& p = list[static_cast<std::size_t>(k)];
            p.image->LoadAttributes();
            ScalePair pair;
            if (mode == ScaleMode::FitSize) {
                const std::optional<ScalePair> fit = FitScale(layout, p.image->rows, p.image->columns);
                if (!fit) return std::nullopt;
                pair = *fit;
            } else {
                pair = SquarePixelScale(p.image->aspectVertical, p.image->aspectHorizontal, p.image->rowSpacing,
                                        p.image->columnSpacing);
                to->SetRequestedSize(
                    mode == ScaleMode::UserScale
                        ? std::to_string(static_cast<int>(p.image->columns * p.image->columnSpacing * scale / 100))
                        : std::string());
            }
            std::optional<std::pair<int, int>> screen;
            if (mode == ScaleMode::Wysiwyg && p.view) screen = std::make_pair(p.view->ClientWidth(), p.view->ClientHeight());
            return RenderPrintPicture(*p.image, *p.settings, *p.attributes, pair, screen);
        };
        printing_->Run(
            [this, printer, outcome, error, render, perFilm, count](platform::ui::StepLine& line) {
                ShowFailuresThere(*printer, line, false);
                PrintJobHooks hooks;
                hooks.render = [&line, &render](int k) {
                    return line.Ask<std::optional<GreyPicture>>([render, k] { return render(k); }, std::nullopt);
                };
                hooks.retry = [this, &line](const std::string& text) {
                    return line.Ask<bool>([this, text] { return Ask(text); }, false);
                };
                hooks.progress = [this, &line](const std::string& text, int percent) {
                    line.Tell([this, text, percent] {
                        status_->setText(PrintQs(text) + QString(" (%1%)").arg(percent));
                    });
                };
                hooks.cancelled = [&line] { return line.GivenUp(); };
                *outcome = RunPrintJob(*printer, perFilm, count, hooks);
                *error = printer->LastError();
            },
            [this, outcome, error] {
                status_->clear();
                sitebase::Log("CDICOMPrint::OnPrint --> " + std::to_string(outcome->images) + " image(s) on " +
                                  std::to_string(outcome->films) + " film(s)" +
                                  (outcome->completed ? std::string() : ", ended: " + *error),
                              sitebase::MISC);
                if (outcome->failure == kTextNotEnoughMemory)
                    QMessageBox::critical(this, "Korvia", PrintQs(ViewerText(kTextNotEnoughMemory)));
                // the printer took the whole job: the user is told, not left to guess
                if (outcome->completed)
                    Tell("The print job is done: " + std::to_string(outcome->images) + " image(s) on " +
                         std::to_string(outcome->films) + " film(s) sent to the printer.");
            });
    }

    void OnPrintCalibration() {
        if (printing_->Waiting() || calibrating_->Waiting()) return;
        const FilmLayout layout = Layout();
        GreyPicture pattern = MakeCalibrationImage(CalibrationCellSide(layout));
        if (pattern.pixels.empty()) {
            std::string text = kNoFilmLayout;
            text.replace(text.find("%s"), 2, layout.format);
            Tell(text);
            return;
        }
        const std::optional<PrinterAddress> address = Address();
        if (!address) return;
        PrintAttributes attributes = Attributes();
        attributes.priority = attributes.medium = attributes.copies = attributes.destination = "";
        attributes.magnification = attributes.polarity = "";
        status_->setText("Connecting... please wait");
        auto printer = std::make_shared<DicomPrinter>(ApplicationID(), *address, attributes);
        auto ok = std::make_shared<bool>(false);
        calibrating_->Run(
            [printer, pattern = std::move(pattern), ok](platform::ui::StepLine& line) {
                ShowFailuresThere(*printer, line, true);
                // a printer that did not take the session is told as a failed print too
                *ok = printer->OpenSession() && printer->CreateFilmBox();
                for (int j = 1; *ok && j <= printer->ImageBoxCount(); ++j) *ok = printer->SetImageBox(j, pattern);
                *ok = *ok && printer->PrintFilmBox();
                printer->EndSession();
            },
            [this, ok] {
                status_->clear();
                if (!*ok) Tell(ViewerText(kTextCalibrationProblem));
            });
    }

    FrameServices& frame_;
    std::vector<PrintImage> images_;
    QComboBox* printer_;
    PrinterForm form_;
    QRadioButton *fit_, *user_, *wysiwyg_;
    QSpinBox* scale_;
    QLabel* status_;
    std::unique_ptr<platform::ui::PeerWait> printing_, calibrating_;  // Print's and Print Calibration Image's
};

SeriesWindowFrame* PrintWindow(FrameServices& frame) {
    auto* window = dynamic_cast<SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    return window && !window->Model().IsBlank() ? window : nullptr;
}

}  // namespace

static bool IsPrintCommand(std::uint16_t command) { return command == kDicomPrint; }

static bool RoutePrintCommand(FrameServices& frame, std::uint16_t command) {
    if (!IsPrintCommand(command)) return false;
    if (SeriesWindowFrame* window = PrintWindow(frame)) {
        DicomPrintDialog dialog(frame, *window);
        dialog.exec();
    } else {
        QMessageBox::information(&frame.DialogParent(), "Korvia", PrintQs(ViewerText(kTextNothingMarkedToPrint)));
    }
    return true;
}

static std::optional<CommandState> PrintCommandState(FrameServices&, std::uint16_t command) {
    if (!IsPrintCommand(command)) return std::nullopt;
    return CommandState{true, false};  // the frame keeps the print commands enabled
}

void RegisterDicomPrintCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("dicom print", IsPrintCommand, [&frame](std::uint16_t command) { return RoutePrintCommand(frame, command); },
                 [&frame](std::uint16_t command) { return PrintCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
