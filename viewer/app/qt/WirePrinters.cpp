#include "WirePrinters.h"

#include <QApplication>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <QPointer>

#include <array>
#include <atomic>
#include <deque>
#include <memory>

#include "FrameServices.h"
#include "PrinterForm.h"
#include "WireFiles.h"
#include "WireView.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/ui/PeerWait.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/PrinterAdmin.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/prefs/qt/OptionsDialog.h"

namespace korvia::viewer::app {

namespace {

using ids::kPrintConfiguration, ids::kPrintQueue;

QString PrinterQs(const std::string& s) { return QString::fromStdString(s); }

sitebase::CDatabase* PrintersDb() { return App().StudyIndexDatabase; }

int DicomApplicationID() {
    objects::CDICOMLibrary* library = ProgramDICOMLibrary();
    return library ? library->GetApplicationID() : -1;
}

// The printers' verifications and status queries under way: a printer that takes the connection
// and never answers is waited for aside, and one given up on ends here unseen.
platform::AsideRuns& PrinterRuns() {
    static platform::AsideRuns runs;
    return runs;
}

class PrintQueueDialog : public QDialog {
public:
    explicit PrintQueueDialog(QWidget* parent) : QDialog(parent) {
        setObjectName("PrintQueue");
        setWindowTitle("DICOM Print Queue");
        printer_ = new QComboBox;
        FillPrinterChoice(*printer_);
        if (printer_->count() > 0) printer_->setCurrentIndex(0);
        jobs_ = new QTreeWidget;
        jobs_->setRootIsDecorated(false);
        QStringList headers;
        for (unsigned id = 59435; id <= 59441; ++id) headers << PrinterQs(ViewerText(id));
        jobs_->setHeaderLabels(headers);
        auto* fields = new QFormLayout;
        const char* labels[] = {"Manufacturer:",  "Model:",      "Status:",           "Status information:",
                                "Printer name:",  "Serial number:", "Software versions:", "Calibration time:",
                                "Calibration date:"};
        for (std::size_t i = 0; i < edits_.size(); ++i) {
            edits_[i] = new QLineEdit;
            edits_[i]->setReadOnly(true);
            fields->addRow(labels[i], edits_[i]);
        }
        auto* refresh = new QPushButton("&Refresh");
        auto* cancel = new QPushButton("Cancel");
        cancel->setObjectName("cancelRefresh");
        auto* ok = new QPushButton("OK");
        ok->setDefault(true);
        connect(refresh, &QPushButton::clicked, this, [this] { OnRefresh(); });
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        auto* top = new QHBoxLayout;
        top->addWidget(new QLabel("Printer:"));
        top->addWidget(printer_, 1);
        top->addWidget(refresh);
        top->addWidget(cancel);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(ok);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(top);
        layout->addWidget(jobs_);
        layout->addLayout(fields);
        layout->addLayout(buttons);
        resize(560, 480);
        // the printer chosen stays the one asked until its answer is in
        refreshing_ = std::make_unique<platform::ui::PeerWait>(this, refresh, cancel, std::vector<QWidget*>{printer_},
                                                               PrinterRuns());
    }

private:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        for (int c = 0; c < jobs_->columnCount(); ++c) jobs_->setColumnWidth(c, jobs_->viewport()->width() / 7);
    }
    void Tell(const std::string& text) { QMessageBox::information(this, "Korvia", PrinterQs(text)); }
    // The selected printer's address; none told to the user.
    std::optional<PrinterAddress> Address() {
        return ChosenPrinterAddress(*printer_, [this](const std::string& text) { Tell(text); });
    }
    void OnRefresh() {
        if (refreshing_->Waiting()) return;
        // without an address there is nobody to ask; a refused or failed query keeps the texts
        const std::optional<PrinterAddress> address = Address();
        if (!address) return;
        auto answer = std::make_shared<std::optional<PrinterStatus>>();
        refreshing_->Run([application = DicomApplicationID(), address = *address,
                          answer] { *answer = QueryPrinterStatus(application, address); },
                         [this, answer] { ShowStatus(*answer); });
    }
    void ShowStatus(const std::optional<PrinterStatus>& s) {
        if (!s) return;
        const std::string* values[] = {&s->manufacturer, &s->model, &s->status, &s->statusInfo, &s->name,
                                       &s->serialNumber, &s->softwareVersions, &s->calibrationTime, &s->calibrationDate};
        for (std::size_t i = 0; i < edits_.size(); ++i) edits_[i]->setText(PrinterQs(*values[i]));
    }

    QComboBox* printer_;
    QTreeWidget* jobs_;
    std::array<QLineEdit*, 9> edits_{};
    std::unique_ptr<platform::ui::PeerWait> refreshing_;  // Refresh's
};

// The printer list's columns: header text and the part of the row it shows.
struct PrinterColumn {
    unsigned header;
    std::string PrinterRow::*field;
};

class PrintersPage : public prefs::qt::OptionsPageWidget {
public:
    PrintersPage() {
        setObjectName("PrintersPage");
        list_ = new QTreeWidget;
        list_->setObjectName("printers");
        list_->setRootIsDecorated(false);
        list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list_->setSelectionBehavior(QAbstractItemView::SelectRows);
        SetupColumns();
        description_ = new QLineEdit;
        aeTitle_ = new QLineEdit;
        host_ = new QLineEdit;
        port_ = new QLineEdit;
        description_->setObjectName("description");
        aeTitle_->setObjectName("aeTitle");
        host_->setObjectName("host");
        port_->setObjectName("port");
        auto* address = new QFormLayout;
        address->addRow("Description:", description_);
        address->addRow("AE title:", aeTitle_);
        address->addRow("Host name or IP address:", host_);
        address->addRow("Port:", port_);
        auto* film = new QFormLayout;
        form_.Build(*film);
        status_ = new QLabel;
        status_->setObjectName("status");
        auto* add = new QPushButton("&Add");
        auto* update = new QPushButton("&Update");
        auto* remove = new QPushButton("&Delete");
        auto* test = new QPushButton("&Test");
        auto* cancel = new QPushButton("Cancel");
        cancel->setObjectName("cancelTest");
        for (QPushButton* b : {add, update, remove, test, cancel}) b->setAutoDefault(false);
        connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
        connect(update, &QPushButton::clicked, this, [this] { OnUpdate(); });
        connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
        connect(test, &QPushButton::clicked, this, [this] { OnTest(); });
        connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelect(); });
        auto* fields = new QHBoxLayout;
        fields->addLayout(address);
        fields->addLayout(film);
        auto* buttons = new QHBoxLayout;
        for (QPushButton* b : {add, update, remove, test, cancel}) buttons->addWidget(b);
        buttons->addStretch();
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(list_, 1);
        layout->addLayout(fields);
        layout->addLayout(buttons);
        layout->addWidget(status_);
        form_.Show(NewPrinterRow());  // a combo box left alone would send its first entry
        FillPrinterList();
        hooks_.text = [](unsigned id) { return ViewerText(id); };
        hooks_.status = [this](const std::string& line) {
            status_->setText(PrinterQs(line));
            status_->repaint();
        };
        hooks_.failed = [this](const std::string& text) { QMessageBox::warning(this, "Korvia", PrinterQs(text)); };
        // A printer that takes the connection and never answers is waited for aside: the list
        // and the fields stay the user's, what would change the list waits, Cancel ends the wait.
        wait_ = std::make_unique<platform::ui::PeerWait>(this, test, cancel, std::vector<QWidget*>{add, update, remove},
                                                         PrinterRuns());
        wait_->cancelled = [this] {
            hooks_.status(TestCancelledText(testing_.front()));
            testing_.clear();
            list_->setFocus();
        };
    }
    std::string Name() const override { return "Printers"; }
    bool Load() override {
        description_->setFocus();  // a new printer is typed in from the top
        return true;
    }
    bool Apply() override { return true; }  // every button wrote its change already

private:
    static const std::vector<PrinterColumn>& Columns() {
        static const std::vector<PrinterColumn> columns = {
            {5065, &PrinterRow::description}, {5066, nullptr},          {5067, nullptr},
            {5068, nullptr},                  {5069, &PrinterRow::format}, {5070, &PrinterRow::priority},
            {5071, &PrinterRow::medium},      {5072, &PrinterRow::copies}, {5073, &PrinterRow::orientation},
            {5074, &PrinterRow::filmSize},    {5065, &PrinterRow::destination}, {5076, &PrinterRow::resolution},
            {5077, &PrinterRow::magnification}, {5078, &PrinterRow::smoothing}, {5079, &PrinterRow::trim},
            {5080, &PrinterRow::minDensity},  {5081, &PrinterRow::maxDensity}, {5082, &PrinterRow::border},
            {5083, &PrinterRow::empty},       {5084, &PrinterRow::polarity}, {407, &PrinterRow::configuration}};
        return columns;
    }
    static std::string Cell(const PrinterRow& r, std::size_t column) {
        switch (column) {
        case 1: return r.address.aeTitle;
        case 2: return r.address.host;
        case 3: return r.address.port;
        default: return r.*(Columns()[column].field);
        }
    }
    void SetupColumns() {
        list_->clear();
        QStringList headers;
        for (const PrinterColumn& c : Columns()) headers << PrinterQs(ViewerText(c.header));
        list_->setHeaderLabels(headers);
        const QFontMetrics metrics(list_->header()->font());
        for (int i = 0; i < list_->columnCount(); ++i)
            list_->setColumnWidth(i, metrics.horizontalAdvance(headers[i]) + (i == 0 ? 130 : i < 3 ? 20 : 0) + 20);
    }
    void FillPrinterList() {
        list_->clear();
        rows_ = ReadPrinters(PrintersDb());
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            auto* item = new QTreeWidgetItem(list_);
            for (std::size_t c = 0; c < Columns().size(); ++c) item->setText(static_cast<int>(c), PrinterQs(Cell(rows_[r], c)));
            item->setData(0, Qt::UserRole, static_cast<int>(r));
        }
    }
    // The selected rows in list order.
    std::vector<PrinterRow> Selected() const {
        std::vector<PrinterRow> out;
        for (int i = 0; i < list_->topLevelItemCount(); ++i)
            if (QTreeWidgetItem* item = list_->topLevelItem(i); item->isSelected())
                out.push_back(rows_[static_cast<std::size_t>(item->data(0, Qt::UserRole).toInt())]);
        return out;
    }
    PrinterRow Fields() const {
        PrinterRow r;
        r.description = PrinterForm::Text(description_);
        r.address = {PrinterForm::Text(host_), PrinterForm::Text(port_), PrinterForm::Text(aeTitle_)};
        form_.Take(r);
        r.polarity = polarity_;
        return r;
    }
    void ShowFields(const PrinterRow& r, bool refillFormats) {
        description_->setText(PrinterQs(r.description));
        aeTitle_->setText(PrinterQs(r.address.aeTitle));
        host_->setText(PrinterQs(r.address.host));
        port_->setText(PrinterQs(r.address.port));
        form_.Show(r, refillFormats);
    }
    void ClearFields() { ShowFields(PrinterRow{}, false); }
    // A row chosen in the list: its values in the fields, the formats of the orientation shown
    // before it.
    void OnSelect() {
        const std::vector<PrinterRow> chosen = Selected();
        if (chosen.empty()) return;
        form_.FillFormats();
        ShowFields(chosen.front(), false);
    }
    bool Complete(const PrinterRow& r) {
        if (HasRequiredFields(r)) return true;
        QMessageBox::information(this, "Korvia", kRequiredFieldsMissing);
        return false;
    }
    void OnAdd() {
        const PrinterRow r = Fields();
        if (!Complete(r)) return;
        AddPrinter(PrintersDb(), r);
        FillPrinterList();
        ClearFields();
    }
    void OnUpdate() {
        const PrinterRow r = Fields();
        if (!Complete(r)) return;
        const std::vector<PrinterRow> chosen = Selected();
        if (chosen.empty()) return;
        UpdatePrinter(PrintersDb(), chosen.front().address.aeTitle, r, ViewerText(kTextPrinterType));
        FillPrinterList();
        ClearFields();
    }
    void OnDelete() {
        const std::vector<PrinterRow> chosen = Selected();
        if (chosen.empty()) return;
        DeletePrinter(PrintersDb(), chosen.front().address.aeTitle);
        FillPrinterList();
        ClearFields();
    }
    // The selected printers verified one after the other, each answer awaited aside.
    void OnTest() {
        if (wait_->Waiting()) return;
        const std::vector<PrinterRow> chosen = Selected();
        if (chosen.empty()) {
            QMessageBox::information(this, "Korvia", kNoPrinterSelectedForTest);
            return;
        }
        testing_.assign(chosen.begin(), chosen.end());
        hooks_.status(ViewerText(kTextTesting));
        NextTest();
    }
    void NextTest() {
        if (testing_.empty()) {
            list_->setFocus();
            return;
        }
        const PrinterRow& printer = testing_.front();
        ShowTestStarted(printer, hooks_);
        auto answer = std::make_shared<std::atomic<int>>(0);
        wait_->Run([application = DicomApplicationID(), ae = printer.address.aeTitle, host = printer.address.host,
                    port = TestedPort(printer), answer] { *answer = EchoPrinter(application, ae, host, port); },
                   [this, answer] {
                       const PrinterRow asked = testing_.front();
                       testing_.pop_front();
                       QPointer<PrintersPage> self(this);
                       ShowTestAnswer(asked, *answer, hooks_);  // a failure's message box waits for the user
                       if (self) NextTest();
                   });
    }

    QTreeWidget* list_;
    QLineEdit *description_, *aeTitle_, *host_, *port_;
    PrinterForm form_;
    QLabel* status_;
    std::vector<PrinterRow> rows_;
    std::string polarity_ = "NORMAL";
    PrinterTestHooks hooks_;
    std::deque<PrinterRow> testing_;  // the one asked first
    std::unique_ptr<platform::ui::PeerWait> wait_;  // Test's; Add, Update and Delete held
};

}  // namespace

static bool IsPrintersCommand(std::uint16_t command) { return command == kPrintConfiguration || command == kPrintQueue; }

static bool RoutePrintersCommand(FrameServices& frame, std::uint16_t command) {
    if (command == kPrintConfiguration) {
        frame.EditProperties("Printers");
        return true;
    }
    if (command != kPrintQueue) return false;
    RunPrintQueueDialog(&frame.DialogParent());
    return true;
}

static std::optional<CommandState> PrintersCommandState(FrameServices&, std::uint16_t command) {
    if (!IsPrintersCommand(command)) return std::nullopt;
    return CommandState{true, false};
}

void RunPrintQueueDialog(QWidget* parent) {
    PrintQueueDialog dialog(parent);
    dialog.exec();
}

prefs::qt::OptionsPageWidget* MakePrintersPage() { return new PrintersPage; }

void RegisterPrintersCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("printers", IsPrintersCommand, [&frame](std::uint16_t command) { return RoutePrintersCommand(frame, command); },
                 [&frame](std::uint16_t command) { return PrintersCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
