/*
 * Checks printer entries, tests their connections and asks a printer for its details. TestPrinters
 * takes the rows one after another: it announces a row, calls the echo hook and passes the answer
 * to ShowTestAnswer, where 1 is the sole success value. The hooks carry texts and messages, so the
 * test flow itself needs no window or network, and a missing hook is tolerated. EchoPrinter and
 * QueryPrinterStatus do the real network calls.
 */
#include "korvia/viewer/app/PrinterAdmin.h"

#include <charconv>

#include "korvia/studyservices/EchoCommand.h"
#include "korvia/studyservices/PrintSession.h"

namespace korvia::viewer::app {

// Tests for empty fields and nothing more: a port of "abc" passes here and becomes 0 in
// TestedPort.
bool HasRequiredFields(const PrinterRow& row) {
    return !row.description.empty() && !row.address.aeTitle.empty() && !row.address.host.empty() &&
           !row.address.port.empty();
}

namespace {
std::string TestText(const PrinterTestHooks& hooks, unsigned id) { return hooks.text ? hooks.text(id) : std::string(); }
}  // namespace

int TestedPort(const PrinterRow& printer) {
    // the port as typed, its leading digits; anything else is no port
    int port = 0;
    const std::string& typed = printer.address.port;
    // The result is ignored because port keeps its 0 when nothing can be read: "104abc" gives 104,
    // while "abc", " 104" and a number too large for an int give 0.
    std::from_chars(typed.data(), typed.data() + typed.size(), port);
    return port;
}

void ShowTestStarted(const PrinterRow& printer, const PrinterTestHooks& hooks) {
    if (hooks.status) hooks.status(TestText(hooks, kTextTestingOne) + printer.description);
}

// A success goes to the status hook alone; a failure goes to both status and failed.
void ShowTestAnswer(const PrinterRow& printer, int status, const PrinterTestHooks& hooks) {
    if (status == 1) {
        if (hooks.status) hooks.status(printer.description + TestText(hooks, kTextTested));
        return;
    }
    std::string failure = TestText(hooks, kTextTestFailed);
    // Replaces the first "%s" and nothing else. A text without one, such as the empty text of a
    // missing hook, is passed on unchanged.
    if (const std::size_t at = failure.find("%s"); at != std::string::npos) failure.replace(at, 2, printer.description);
    if (hooks.status) hooks.status(failure);
    if (hooks.failed) hooks.failed(failure);
}

std::string TestCancelledText(const PrinterRow& printer) { return printer.description + " test cancelled."; }

// True means that there were printers to test, not that they answered. A failed printer does not
// stop the ones after it.
bool TestPrinters(const std::vector<PrinterRow>& printers, const PrinterTestHooks& hooks) {
    if (printers.empty()) return false;
    if (hooks.status) hooks.status(TestText(hooks, kTextTesting));
    for (const PrinterRow& printer : printers) {
        ShowTestStarted(printer, hooks);
        // Without an echo hook the status is 0, so the printer is reported as failed.
        const int status =
            hooks.echo ? hooks.echo(printer.address.aeTitle, printer.address.host, TestedPort(printer)) : 0;
        ShowTestAnswer(printer, status, hooks);
    }
    return true;
}

int EchoPrinter(int applicationID, const std::string& aeTitle, const std::string& host, int port) {
    studyservices::CEchoCommand echo(applicationID);
    return static_cast<int>(echo.ProcessCEchoTarget(aeTitle, host, port));
}

std::optional<PrinterStatus> QueryPrinterStatus(int applicationID, const PrinterAddress& address) {
    studyservices::CPrinter printer(applicationID);
    // The getters below are read after Client has returned 1; any other answer gives no status at
    // all rather than a half-filled one.
    if (printer.Client(address.host, address.port, "", address.aeTitle) != 1) return std::nullopt;
    PrinterStatus s;
    s.manufacturer = printer.GetManufacturer();
    s.model = printer.GetManufacturerModelName();
    s.status = printer.GetPrinterStatus();
    s.statusInfo = printer.GetPrinterStatusInfo();
    s.name = printer.GetPrinterName();
    s.serialNumber = printer.GetDeviceSerialNumber();
    s.softwareVersions = printer.GetSoftwareVersions();
    s.calibrationTime = printer.GetTimeOfLastCalibration();
    s.calibrationDate = printer.GetDateOfLastCalibration();
    return s;
}

}  // namespace korvia::viewer::app
