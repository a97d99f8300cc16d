// The Printers table of the study index: the workstation's DICOM printers with their address
// and the film defaults the print dialog loads. Rows are found by AE title as a bound value (a
// quote in a typed title is only a quote); where two rows share a title the first one stored is
// the one read, changed or deleted. An empty text stands for a value not set (NULL).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/app/DicomPrinter.h"

namespace korvia::sitebase {
class CDatabase;
}

namespace korvia::viewer::app {

struct PrinterRow {
    PrinterAddress address;
    std::string description, format, priority, medium, copies, orientation, filmSize, destination, resolution,
        magnification, smoothing, trim, minDensity, maxDensity, border, empty, polarity, configuration;
    // trailing blanks of the configuration left out, as it is shown and compared
    bool SameValues(const PrinterRow& other) const;
};

// Every row in Description order; empty when the table cannot be read (logged).
std::vector<PrinterRow> ReadPrinters(sitebase::CDatabase* db);
// The first row with that AE title; none when there is none or the table cannot be read.
std::optional<PrinterRow> FindPrinter(sitebase::CDatabase* db, const std::string& aeTitle);
// A new row of the values (Type not set); false when it could not be written (logged).
bool AddPrinter(sitebase::CDatabase* db, const PrinterRow& row);
// The first row of `aeTitle` takes the values and the type when one of them differs; true when
// it was written.
bool UpdatePrinter(sitebase::CDatabase* db, const std::string& aeTitle, const PrinterRow& row, const std::string& type);
// Deletes the first row of `aeTitle`; true when there was one.
bool DeletePrinter(sitebase::CDatabase* db, const std::string& aeTitle);

std::string TrimRight(std::string text);

// The values the printers page starts with: portrait, its first format, one copy, a 14 x 17 inch
// film (the size print servers have; 11INX17IN is often missing) at 200 DPI. Magnification,
// smoothing, trim, densities, medium, priority and destination are left unset, so the printer
// uses its own: its smoothing names are its own, and one it lacks refuses the whole film box.
PrinterRow NewPrinterRow();
// The row's film session, film box and image box texts as the print job sends them.
PrintAttributes AttributesOf(const PrinterRow& row);

}  // namespace korvia::viewer::app
