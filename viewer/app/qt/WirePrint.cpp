#include "WirePrint.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>

#include "MainFrame.h"
#include "WireFiles.h"
#include "WireView.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/app/DicomPrinter.h"
#include "korvia/viewer/app/PrintLayout.h"
#include "korvia/viewer/app/PrintRender.h"
#include "korvia/viewer/kit/qt/ProgressDialogs.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

constexpr std::uint16_t kDicomPrint = 6387;

using view::window::qt::SeriesWindowFrame;

QString PrintQs(const std::string& s) { return QString::fromStdString(s); }

// One row of the Printers table: its address and the attributes stored for it.
struct PrinterRow {
    PrinterAddress address;
    std::string description, format, priority, medium, copies, orientation, filmSize, destination, resolution,
        magnification, smoothing, trim, minDensity, maxDensity, border, empty, configuration;
};

constexpr const char* kPrinterColumns =
    "\"AE Title\", \"Hostname\", \"Port\", \"Description\", \"Format\", \"Priority\", \"Medium\", \"Copies\", "
    "\"Film Orientation\", \"Film Size\", \"Destination\", \"Resolution\", \"Magnification\", \"Smoothing\", "
    "\"Trim\", \"Min Density\", \"Max Density\", \"Border\", \"Empty\", \"ConfigurationInformation\"";

PrinterRow ReadRow(sitebase::odbc::Statement& s) {
    auto t = [&s](int c) { return s.Text(c).value_or(""); };
    PrinterRow r;
    r.address = {t(2), t(3), t(1)};
    r.description = t(4);
    r.format = t(5), r.priority = t(6), r.medium = t(7), r.copies = t(8), r.orientation = t(9), r.filmSize = t(10);
    r.destination = t(11), r.resolution = t(12), r.magnification = t(13), r.smoothing = t(14), r.trim = t(15);
    r.minDensity = t(16), r.maxDensity = t(17), r.border = t(18), r.empty = t(19);
    r.configuration = t(20);
    while (!r.configuration.empty() && r.configuration.back() == ' ') r.configuration.pop_back();
    return r;
}

std::vector<PrinterRow> PrinterRows() {
    std::vector<PrinterRow> rows;
    sitebase::CDatabase* db = App().StudyIndexDatabase;
    if (!db || !db->IsOpen()) return rows;
    try {
        sitebase::odbc::Statement s(*db);
        s.Execute(std::string("SELECT ") + kPrinterColumns + " FROM \"Printers\" ORDER BY \"Description\"");
        while (s.Fetch()) rows.push_back(ReadRow(s));
    } catch (const std::exception& e) {
        sitebase::Log(std::string("CDICOMPrint::FillPrinterList --> ") + e.what(), sitebase::DB);
    }
    return rows;
}

// The row of an AE title, looked up as a bound value (a quote in the title is only a quote).
std::optional<PrinterRow> PrinterByTitle(const std::string& aeTitle) {
    sitebase::CDatabase* db = App().StudyIndexDatabase;
    if (!db || !db->IsOpen()) return std::nullopt;
    try {
        sitebase::odbc::Statement s(*db);
        s.Execute(std::string("SELECT ") + kPrinterColumns + " FROM \"Printers\" WHERE \"AE Title\" = ?", {aeTitle});
        if (s.Fetch()) return ReadRow(s);
    } catch (const std::exception& e) {
        sitebase::Log(std::string("CDICOMPrint::GetPrinterAddress --> ") + e.what(), sitebase::DB);
    }
    return std::nullopt;
}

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
    DicomPrintDialog(MainFrame& frame, SeriesWindowFrame& window) : QDialog(&frame), frame_(frame) {
        setWindowTitle("DICOM Print");
        setObjectName("DicomPrintDialog");
        images_ = CollectMarkedImages(window);
        auto* form = new QFormLayout;
        printer_ = new QComboBox;
        form->addRow("Printer:", printer_);
        auto combo = [&](const char* label, QStringList items, bool editable) {
            auto* c = new QComboBox;
            c->addItems(items);
            c->setEditable(editable);
            form->addRow(label, c);
            return c;
        };
        orientation_ = combo("Film orientation:", {"PORTRAIT", "LANDSCAPE"}, true);
        format_ = combo("Display format:", {}, true);
        QStringList sizes, resolutions;
        for (const FilmSize& f : FilmSizes()) sizes << f.id;
        for (const Resolution& r : Resolutions()) resolutions << r.text;
        filmSize_ = combo("Film size:", sizes, true);
        resolution_ = combo("Resolution:", resolutions, true);
        magnification_ = combo("Magnification:", {"BILINEAR", "CUBIC", "REPLICATE", "NONE"}, true);
        smoothing_ = combo("Smoothing:", {"SHARP", "SMOOTH", "MEDIUM"}, true);
        medium_ = combo("Medium:", {"CLEAR FILM", "BLUE FILM", "PAPER"}, true);
        priority_ = combo("Priority:", {"HIGH", "MED", "LOW"}, true);
        destination_ = combo("Destination:",
                             {"PROCESSOR", "BIN_1", "BIN_2", "BIN_3", "BIN_4", "BIN_5", "BIN_6", "BIN_7", "BIN_8", "BIN_9"},
                             true);
        trim_ = combo("Trim:", {"YES", "NO"}, true);
        border_ = combo("Border density:", {"BLACK", "WHITE"}, true);
        copies_ = new QLineEdit("1");
        form->addRow("Copies:", copies_);
        minDensity_ = new QLineEdit;
        maxDensity_ = new QLineEdit;
        empty_ = new QLineEdit;
        configuration_ = new QLineEdit;
        form->addRow("Min density:", minDensity_);
        form->addRow("Max density:", maxDensity_);
        form->addRow("Empty image density:", empty_);
        form->addRow("Configuration:", configuration_);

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
        auto* calibration = new QPushButton("Print &Calibration Image");
        auto* close = new QPushButton("Close");
        print->setDefault(true);
        for (QPushButton* b : {print, calibration, close}) buttons->addWidget(b);
        connect(print, &QPushButton::clicked, this, [this] { OnPrint(); });
        connect(calibration, &QPushButton::clicked, this, [this] { OnPrintCalibration(); });
        connect(close, &QPushButton::clicked, this, &QDialog::accept);

        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(scaling);
        layout->addLayout(buttons);

        connect(orientation_, &QComboBox::currentTextChanged, this, [this] { FillFormats(); });
        FillFormats();
        resolution_->setCurrentText("200 DPI");
        for (const PrinterRow& r : PrinterRows()) printer_->addItem(PrintQs(r.description), PrintQs(r.address.aeTitle));
        connect(printer_, &QComboBox::currentIndexChanged, this, [this] { LoadPrinterSettings(); });
        if (printer_->count() == 0) {
            for (QWidget* w : std::initializer_list<QWidget*>{printer_, resolution_, filmSize_, orientation_, format_, empty_,
                                                              destination_, magnification_, medium_, priority_, copies_, trim_,
                                                              smoothing_, border_, maxDensity_, minDensity_, calibration,
                                                              configuration_})
                w->setEnabled(false);
        } else {
            LoadPrinterSettings();
        }
    }

private:
    void FillFormats() {
        format_->clear();
        for (const std::string& f : FormatsFor(orientation_->currentText().toStdString())) format_->addItem(PrintQs(f));
        format_->setCurrentIndex(0);
    }
    void LoadPrinterSettings() {
        const std::optional<PrinterRow> row = PrinterByTitle(printer_->currentData().toString().toStdString());
        const PrinterRow r = row.value_or(PrinterRow{});
        empty_->setText(PrintQs(r.empty));
        destination_->setCurrentText(PrintQs(r.destination));
        orientation_->setCurrentText(PrintQs(r.orientation));
        FillFormats();
        filmSize_->setCurrentText(PrintQs(r.filmSize));
        magnification_->setCurrentText(PrintQs(r.magnification));
        medium_->setCurrentText(PrintQs(r.medium));
        priority_->setCurrentText(PrintQs(r.priority));
        copies_->setText(PrintQs(r.copies));
        format_->setCurrentText(PrintQs(r.format));
        resolution_->setCurrentText(PrintQs(r.resolution));
        smoothing_->setCurrentText(PrintQs(r.smoothing));
        maxDensity_->setText(PrintQs(r.maxDensity));
        minDensity_->setText(PrintQs(r.minDensity));
        trim_->setCurrentText(PrintQs(r.trim));
        border_->setCurrentText(PrintQs(r.border));
        configuration_->setText(PrintQs(r.configuration));
    }
    static std::string Text(QComboBox* c) { return c->currentText().trimmed().toStdString(); }
    static std::string Text(QLineEdit* e) { return e->text().trimmed().toStdString(); }
    FilmLayout Layout() const { return {Text(format_), Text(orientation_), Text(filmSize_), Text(resolution_)}; }
    PrintAttributes Attributes() const {
        PrintAttributes a;
        a.priority = Text(priority_), a.medium = Text(medium_), a.copies = Text(copies_), a.destination = Text(destination_);
        a.format = Text(format_), a.orientation = Text(orientation_), a.filmSize = Text(filmSize_);
        a.smoothing = Text(smoothing_), a.trim = Text(trim_), a.minDensity = Text(minDensity_);
        a.maxDensity = Text(maxDensity_), a.border = Text(border_), a.empty = Text(empty_);
        a.configuration = Text(configuration_), a.magnification = Text(magnification_);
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
        if (printer_->currentIndex() < 0) {
            Tell(ViewerText(kTextNoPrinterSelected));
            return std::nullopt;
        }
        const std::string title = printer_->currentData().toString().toStdString();
        const std::optional<PrinterRow> row = PrinterByTitle(title);
        if (!row) {
            std::string text = ViewerText(kTextPrinterNotFound);
            if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, title);
            Tell(text);
            return std::nullopt;
        }
        return row->address;
    }
    int ApplicationID() const {
        objects::CDICOMLibrary* library = ProgramDICOMLibrary();
        return library ? library->GetApplicationID() : -1;
    }

    void OnPrint() {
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
        for (std::size_t i : *chosen) list.push_back(images_[i]);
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
                    client->LogEvent(110106, p.image->studyInstanceUID, p.image->accessionNumber, p.image->patientID,
                                     p.image->patientsName, true);
                } catch (const audit::KorviaException&) {
                }
            }
        kit::qt::CWaitingDialog waiting(this);
        waiting.SetMessage("Connecting... please wait");
        waiting.HideProgress(true);
        waiting.show();
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        DicomPrinter printer(ApplicationID(), *address, Attributes());
        const int scale = scale_->value();
        PrintJobHooks hooks;
        hooks.render = [&](int k) -> std::optional<GreyPicture> {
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
                printer.SetRequestedSize(
                    mode == ScaleMode::UserScale
                        ? std::to_string(static_cast<int>(p.image->columns * p.image->columnSpacing * scale / 100))
                        : std::string());
            }
            std::optional<std::pair<int, int>> screen;
            if (mode == ScaleMode::Wysiwyg && p.view) screen = std::make_pair(p.view->ClientWidth(), p.view->ClientHeight());
            return RenderPrintPicture(*p.image, *p.settings, *p.attributes, pair, screen);
        };
        hooks.retry = [this](const std::string& text) { return Ask(text); };
        hooks.progress = [&waiting](const std::string& text, int percent) {
            waiting.SetMessage(PrintQs(text));
            waiting.HideProgress(false);
            waiting.SetPercent(percent);
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        };
        hooks.cancelled = [&waiting] { return waiting.abort; };
        const PrintOutcome outcome = RunPrintJob(printer, layout.ImagesPerFilm(), static_cast<int>(list.size()), hooks);
        waiting.hide();
        sitebase::Log("CDICOMPrint::OnPrint --> " + std::to_string(outcome.images) + " image(s) on " +
                          std::to_string(outcome.films) + " film(s)" +
                          (outcome.completed ? std::string() : ", ended: " + printer.LastError()),
                      sitebase::MISC);
        if (outcome.failure == kTextNotEnoughMemory) QMessageBox::critical(this, "Korvia", PrintQs(ViewerText(kTextNotEnoughMemory)));
    }

    void OnPrintCalibration() {
        const FilmLayout layout = Layout();
        const GreyPicture pattern = MakeCalibrationImage(CalibrationCellSide(layout));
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
        DicomPrinter printer(ApplicationID(), *address, attributes);
        if (!printer.OpenSession()) return;
        bool ok = printer.CreateFilmBox();
        for (int j = 1; ok && j <= printer.ImageBoxCount(); ++j) ok = printer.SetImageBox(j, pattern);
        if (!ok || !printer.PrintFilmBox()) Tell(ViewerText(kTextCalibrationProblem));
        printer.EndSession();
    }

    MainFrame& frame_;
    std::vector<PrintImage> images_;
    QComboBox *printer_, *orientation_, *format_, *filmSize_, *resolution_, *magnification_, *smoothing_, *medium_,
        *priority_, *destination_, *trim_, *border_;
    QLineEdit *copies_, *minDensity_, *maxDensity_, *empty_, *configuration_;
    QRadioButton *fit_, *user_, *wysiwyg_;
    QSpinBox* scale_;
};

SeriesWindowFrame* PrintWindow(MainFrame& frame) {
    auto* window = dynamic_cast<SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    return window && !window->Model().IsBlank() ? window : nullptr;
}

}  // namespace

bool IsPrintCommand(std::uint16_t command) { return command == kDicomPrint; }

bool RoutePrintCommand(MainFrame& frame, std::uint16_t command) {
    if (!IsPrintCommand(command)) return false;
    if (SeriesWindowFrame* window = PrintWindow(frame)) {
        DicomPrintDialog dialog(frame, *window);
        dialog.exec();
    } else {
        QMessageBox::information(&frame, "Korvia", PrintQs(ViewerText(kTextNothingMarkedToPrint)));
    }
    return true;
}

std::optional<CommandState> PrintCommandState(MainFrame&, std::uint16_t command) {
    if (!IsPrintCommand(command)) return std::nullopt;
    return CommandState{true, false};  // the frame keeps the print commands enabled
}

}  // namespace korvia::viewer::app
