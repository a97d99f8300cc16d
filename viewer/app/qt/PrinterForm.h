// The film session and film box fields of a DICOM printer as the print dialog and the printers
// page show them: the combo boxes with the values DICOM print offers (each also takes a typed
// text), the copies and density edits and the configuration text.
#pragma once

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/PrintLayout.h"
#include "korvia/viewer/app/PrinterTable.h"

namespace korvia::viewer::app {

struct PrinterForm {
    QComboBox *orientation = nullptr, *format = nullptr, *filmSize = nullptr, *resolution = nullptr,
              *magnification = nullptr, *smoothing = nullptr, *medium = nullptr, *priority = nullptr,
              *destination = nullptr, *trim = nullptr, *border = nullptr;
    QLineEdit *copies = nullptr, *minDensity = nullptr, *maxDensity = nullptr, *empty = nullptr,
              *configuration = nullptr;

    // The rows added to `form`; the orientation refills the formats when it changes.
    void Build(QFormLayout& form) {
        auto combo = [&](const char* label, const QStringList& items) {
            auto* c = new QComboBox;
            c->addItems(items);
            c->setEditable(true);
            form.addRow(label, c);
            return c;
        };
        auto choices = [](PrintChoice which) {
            QStringList list;
            for (const std::string& s : PrintChoices(which)) list << QString::fromStdString(s);
            return list;
        };
        QStringList sizes, resolutions;
        for (const FilmSize& f : FilmSizes()) sizes << f.id;
        for (const Resolution& r : Resolutions()) resolutions << r.text;
        orientation = combo("Film orientation:", choices(PrintChoice::Orientation));
        format = combo("Display format:", {});
        filmSize = combo("Film size:", sizes);
        resolution = combo("Resolution:", resolutions);
        magnification = combo("Magnification:", choices(PrintChoice::Magnification));
        smoothing = combo("Smoothing:", choices(PrintChoice::Smoothing));
        medium = combo("Medium:", choices(PrintChoice::Medium));
        priority = combo("Priority:", choices(PrintChoice::Priority));
        destination = combo("Destination:", choices(PrintChoice::Destination));
        trim = combo("Trim:", choices(PrintChoice::Trim));
        border = combo("Border density:", choices(PrintChoice::Border));
        copies = new QLineEdit("1");
        form.addRow("Copies:", copies);
        minDensity = new QLineEdit;
        maxDensity = new QLineEdit;
        empty = new QLineEdit;
        configuration = new QLineEdit;
        form.addRow("Min density:", minDensity);
        form.addRow("Max density:", maxDensity);
        form.addRow("Empty image density:", empty);
        form.addRow("Configuration:", configuration);
        QObject::connect(orientation, &QComboBox::currentTextChanged, format, [this] { FillFormats(); });
        QObject::connect(maxDensity, &QLineEdit::textEdited, minDensity, [this] { BoundDensities(); });
        FillFormats();
    }
    // The maximum density bounds the minimum and the empty-image density.
    void BoundDensities() {
        bool ok = false;
        const int top = maxDensity->text().trimmed().toInt(&ok);
        if (!ok || top < 1) return;
        for (QLineEdit* e : {minDensity, empty}) {
            bool number = false;
            if (e->text().trimmed().toInt(&number) > top && number) e->setText(QString::number(top));
        }
    }
    // The formats of the orientation shown, the first one chosen.
    void FillFormats() {
        format->clear();
        for (const std::string& f : FormatsFor(orientation->currentText().toStdString()))
            format->addItem(QString::fromStdString(f));
        format->setCurrentIndex(0);
    }
    // The row's values shown; `refillFormats` false keeps the formats of the orientation shown
    // before (the row's format text is shown all the same).
    void Show(const PrinterRow& r, bool refillFormats = true) {
        auto q = [](const std::string& s) { return QString::fromStdString(s); };
        empty->setText(q(r.empty));
        destination->setCurrentText(q(r.destination));
        {
            const QSignalBlocker block(orientation);
            orientation->setCurrentText(q(r.orientation));
        }
        if (refillFormats) FillFormats();
        filmSize->setCurrentText(q(r.filmSize));
        magnification->setCurrentText(q(r.magnification));
        medium->setCurrentText(q(r.medium));
        priority->setCurrentText(q(r.priority));
        copies->setText(q(r.copies));
        format->setCurrentText(q(r.format));
        resolution->setCurrentText(q(r.resolution));
        smoothing->setCurrentText(q(r.smoothing));
        maxDensity->setText(q(r.maxDensity));
        minDensity->setText(q(r.minDensity));
        trim->setCurrentText(q(r.trim));
        border->setCurrentText(q(r.border));
        configuration->setText(q(r.configuration));
    }
    static std::string Text(const QComboBox* c) { return c->currentText().trimmed().toStdString(); }
    static std::string Text(const QLineEdit* e) { return e->text().trimmed().toStdString(); }
    // The shown values into the row (address, description and polarity left as they are).
    void Take(PrinterRow& r) const {
        r.format = Text(format), r.priority = Text(priority), r.medium = Text(medium), r.copies = Text(copies);
        r.orientation = Text(orientation), r.filmSize = Text(filmSize), r.destination = Text(destination);
        r.resolution = Text(resolution), r.magnification = Text(magnification), r.smoothing = Text(smoothing);
        r.trim = Text(trim), r.minDensity = Text(minDensity), r.maxDensity = Text(maxDensity), r.border = Text(border);
        r.empty = Text(empty), r.configuration = TrimRight(configuration->text().toStdString());
    }
    std::vector<QWidget*> Widgets() const {
        return {orientation, format, filmSize, resolution, magnification, smoothing, medium, priority, destination,
                trim,        border, copies,   minDensity, maxDensity,    empty,     configuration};
    }
};

// The study index's printers in `box`: each shown by its description and keeping its AE title.
inline void FillPrinterChoice(QComboBox& box) {
    for (const PrinterRow& r : ReadPrinters(App().StudyIndexDatabase))
        box.addItem(QString::fromStdString(r.description), QString::fromStdString(r.address.aeTitle));
}

// The address of the printer chosen in `box`; none, with the reason given to `tell`.
inline std::optional<PrinterAddress> ChosenPrinterAddress(const QComboBox& box,
                                                          const std::function<void(const std::string&)>& tell) {
    if (box.currentIndex() < 0) {
        tell(ViewerText(kTextNoPrinterSelected));
        return std::nullopt;
    }
    const std::string title = box.currentData().toString().toStdString();
    const std::optional<PrinterRow> row = FindPrinter(App().StudyIndexDatabase, title);
    if (!row) {
        std::string text = ViewerText(kTextPrinterNotFound);
        if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, title);
        tell(text);
        return std::nullopt;
    }
    return row->address;
}

}  // namespace korvia::viewer::app
