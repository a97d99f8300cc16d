// Tools > Key Images > Options > Delete Key Images (6473): the delete manager of the active
// series window's document in a modal dialog, its studies from the study manager's current source.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "FrameServices.h"
#include "WireKeyImages.h"
#include "korvia/dsx/DSXObjectFactory.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/keyimages/KeyImageDeleteManager.h"
#include "korvia/viewer/studies/StudyManager.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

namespace keys = keyimages;
using view::window::qt::SeriesWindowFrame;

// The study manager's current source, asked over its selected devices (or its only one).
class CurrentSourceStudies final : public keys::KeyImageStudySource {
public:
    CurrentSourceStudies(FrameServices& frame, SeriesWindowFrame& window) : frame_(frame), window_(window) {}

    bool Studies(const std::string& patientsName, std::vector<keys::KeyImageStudy>& out) override {
        studies::StudyManager* manager = frame_.StudyManagerModel();
        DSXObjectFactory* factory = manager ? manager->CurrentFactory() : nullptr;
        if (!factory) return false;
        std::unique_ptr<DSXStudyRootQuery> query(factory->CreateDSXStudyRootQuery());
        if (!query) return false;
        query->SetShowErrors(0);
        const int tab = manager->FindTab(factory);
        DSXDeviceCtrl* device = tab >= 0 ? manager->GetTab(tab).device.get() : nullptr;
        int server = device ? device->GetFirstSelected() : 0;
        bool started = false;
        for (;;) {
            StudyRootTags key;
            key.DeviceID = server;
            key.PatientsName = patientsName;
            int status = 0;
            try {
                if (query->Open(key, &status)) {
                    started = true;
                    for (StudyRootTags record; query->GetNext(record); record = StudyRootTags{})
                        out.push_back({record.StudyInstanceUID, record.PatientID, record.PatientsName, record.Modality,
                                       record.StudyDescription});
                } else if (status == 0 || status == 3) {
                    started = true;  // it answered with no study
                }
            } catch (const std::exception&) {
            }
            if (!device) break;
            server = device->GetNextSelected();
            if (server <= 0) break;
        }
        return started;
    }
    bool DicomWildcards() override { return Settings().DICOMWildcards != 0; }
    void LoadFailedNotice() override { window_.Model().OnKeyImageLoadFailed(); }

private:
    FrameServices& frame_;
    SeriesWindowFrame& window_;
};

keys::CalendarDate DateOf(const QDate& d) { return {d.year(), d.month(), d.day()}; }

class KeyImageDeleteDialog final : public QDialog {
public:
    KeyImageDeleteDialog(keys::KeyImageDeleteManager& model, keys::KeyImageHost& host) : model_(model), host_(host) {
        setObjectName("KeyImageDeleteManager");
        auto* layout = new QVBoxLayout(this);
        auto* dates = new QHBoxLayout;
        from_ = new QCheckBox("From", this), to_ = new QCheckBox("To", this);
        fromDate_ = new QDateEdit(QDate::currentDate(), this), toDate_ = new QDateEdit(QDate::currentDate(), this);
        for (QDateEdit* e : {fromDate_, toDate_}) {
            e->setCalendarPopup(true);
            e->setDisplayFormat("yyyy-MM-dd");
            e->setEnabled(false);
        }
        from_->setObjectName("from"), to_->setObjectName("to");
        dates->addWidget(from_), dates->addWidget(fromDate_), dates->addWidget(to_), dates->addWidget(toDate_);
        names_ = new QComboBox(this);
        names_->setObjectName("patients");
        names_->setEditable(true);
        names_->setInsertPolicy(QComboBox::NoInsert);
        dates->addWidget(new QLabel(QString::fromStdString(ViewerText(5129)), this));
        dates->addWidget(names_, 1);
        auto* find = new QPushButton("&Find", this);
        find->setObjectName("find");
        dates->addWidget(find);
        layout->addLayout(dates);

        list_ = new QTreeWidget(this);
        list_->setObjectName("keyImages");
        list_->setRootIsDecorated(false);
        list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list_->setAllColumnsShowFocus(true);
        QStringList headers;
        for (unsigned id : {5128u, 5134u, 5129u, 5131u, 5065u, 5142u, 884u, 885u}) headers << QString::fromStdString(ViewerText(id));
        list_->setHeaderLabels(headers);
        const int widths[] = {100, 100, 100, 55, 100, 100, 130, 100};
        for (int c = 0; c < 8; ++c) list_->setColumnWidth(c, widths[c] * 3 / 2);
        layout->addWidget(list_, 1);

        auto* buttons = new QHBoxLayout;
        delete_ = new QPushButton("&Delete", this);
        delete_->setObjectName("delete");
        delete_->setEnabled(false);
        auto* close = new QPushButton("&Close", this);
        close->setObjectName("close");
        for (QPushButton* b : {find, delete_, close}) b->setAutoDefault(false);
        buttons->addStretch(1), buttons->addWidget(delete_), buttons->addWidget(close);
        layout->addLayout(buttons);
        resize(960, 420);

        connect(from_, &QCheckBox::toggled, fromDate_, &QWidget::setEnabled);
        connect(to_, &QCheckBox::toggled, toDate_, &QWidget::setEnabled);
        connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { delete_->setEnabled(true); });
        connect(find, &QPushButton::clicked, this, [this] { Find(); });
        connect(delete_, &QPushButton::clicked, this, [this] { Delete(); });
        connect(close, &QPushButton::clicked, this, [this] {
            model_.Close();
            reject();
        });

        model_.Start();
        FillNames();
        Show();
        // the list is what the dialog is for: it has the keys first
        list_->setFocus();
    }

private:
    void FillNames() {
        names_->clear();
        QStringList names;
        for (const std::string& n : model_.PatientNames()) names << QString::fromStdString(n);
        names.sort(Qt::CaseInsensitive);
        names_->addItems(names);
        names_->setCurrentText(keys::kAllPatients);
    }
    void Show() {
        list_->clear();
        for (const keys::KeyImageRow& r : model_.Rows()) {
            auto* item = new QTreeWidgetItem(list_);
            const std::string* columns[] = {&r.patientID, &r.studyUID, &r.patientsName, &r.modality,
                                            &r.description, &r.user, &r.lastUpdated, &r.keyImageID};
            for (int c = 0; c < 8; ++c) item->setText(c, QString::fromStdString(*columns[c]));
        }
        setWindowTitle(QString::fromStdString(model_.Caption()));
        delete_->setEnabled(!model_.Rows().empty() && !list_->selectedItems().isEmpty());
    }
    void Find() {
        std::optional<keys::CalendarDate> from, to;
        if (from_->isChecked()) from = DateOf(fromDate_->date());
        if (to_->isChecked()) to = DateOf(toDate_->date());
        const unsigned refused =
            model_.Find(names_->currentText().toStdString(), from, to, DateOf(QDate::currentDate()));
        if (refused) host_.Message(ViewerText(refused));
        Show();
    }
    void Delete() {
        std::vector<int> rows;
        for (QTreeWidgetItem* item : list_->selectedItems()) rows.push_back(list_->indexOfTopLevelItem(item));
        try {
            model_.Delete(rows);
        } catch (const KorviaException& e) {
            host_.Message(e.GetMessage());
        }
        if (model_.PatientNames().size() != static_cast<std::size_t>(names_->count())) FillNames();
        Show();
    }

    keys::KeyImageDeleteManager& model_;
    keys::KeyImageHost& host_;
    QCheckBox *from_ = nullptr, *to_ = nullptr;
    QDateEdit *fromDate_ = nullptr, *toDate_ = nullptr;
    QComboBox* names_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPushButton* delete_ = nullptr;
};

}  // namespace

void RunKeyImageDeleteManager(FrameServices& frame) {
    SeriesWindowFrame* window = nullptr;
    keys::KeyImageHost* host = nullptr;
    keys::KeyImageManager* manager = nullptr;
    if (!ActiveKeyImageDocument(frame, window, host, manager)) return;
    if (!manager->IsConnected()) {
        host->Message(ViewerText(keys::kTextNoDeleteConnection));
        return;
    }
    CurrentSourceStudies source(frame, *window);
    keys::KeyImageDeleteManager model(*host, *manager, source);
    {
        KeyImageDeleteDialog dialog(model, *host);
        dialog.exec();
    }
    model.Destroyed();
    window->Repaint();
}

}  // namespace korvia::viewer::app
