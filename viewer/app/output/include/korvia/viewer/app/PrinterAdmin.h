// The administration of the DICOM printers without widgets: the checks of the printers page,
// the connection test of the selected printers by verification (C-ECHO) and the status query
// of one printer (N-GET of its Printer instance) for the print queue dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/app/PrinterTable.h"

namespace korvia::viewer::app {

// The page's texts.
inline constexpr const char* kRequiredFieldsMissing = "All required fields must be completed.";
inline constexpr const char* kNoPrinterSelectedForTest = "No printer has been selected.";
inline constexpr unsigned kTextPrinterType = 5086, kTextTesting = 5087, kTextTestingOne = 5088, kTextTested = 5089,
                          kTextTestFailed = 5090;

// Description, AE title, host name and port all given.
bool HasRequiredFields(const PrinterRow& row);

// What the test shows: the status line as it goes, and a failure also in a message box.
struct PrinterTestHooks {
    std::function<void(const std::string& line)> status;
    std::function<void(const std::string& text)> failed;
    // The verification of one printer; the toolkit's status (1: answered).
    std::function<int(const std::string& aeTitle, const std::string& host, int port)> echo;
    std::function<std::string(unsigned id)> text;
};
// Tests each printer in order; false when none was given (nothing happens then).
bool TestPrinters(const std::vector<PrinterRow>& printers, const PrinterTestHooks& hooks);
// One printer's part of the test, for a page that waits for each answer without holding its
// input: the status line while it is asked, the port as typed (its leading digits, else 0), and
// its answer shown (a failure also told).
void ShowTestStarted(const PrinterRow& printer, const PrinterTestHooks& hooks);
int TestedPort(const PrinterRow& printer);
void ShowTestAnswer(const PrinterRow& printer, int status, const PrinterTestHooks& hooks);
// The status line of a test cancelled while `printer` was asked.
std::string TestCancelledText(const PrinterRow& printer);
// The verification through the toolkit application.
int EchoPrinter(int applicationID, const std::string& aeTitle, const std::string& host, int port);

// The answer of a printer to the status query, as the queue dialog shows it.
struct PrinterStatus {
    std::string manufacturer, model, status, statusInfo, name, serialNumber, softwareVersions, calibrationTime,
        calibrationDate;
};
// None when the printer could not be asked or refused.
std::optional<PrinterStatus> QueryPrinterStatus(int applicationID, const PrinterAddress& address);

}  // namespace korvia::viewer::app
