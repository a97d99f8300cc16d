// A DICOM print server of the test's own (dcmtk's dcmprscp) on 127.0.0.1, its films read back with
// dcmdump: the pictures it kept, each film's image boxes and format. The test's own printer is
// PRINTSCP; `Shipped` runs the full print server as dcmtk's own configuration file describes it
// (its IHEFULL printer, AE title IHEFULL), the values a standard printer offers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "korvia/test/Tools.h"

namespace korvia::test {

// Starts a dcmprscp process on a free port with a configuration written for the test, and later
// summarises what that process stored. The constructor fills in the port and folder, writes the
// file, launches the server and waits until it takes connections; the tests then print to Port()
// under AeTitle(). Printed() reads the database folder through dcmdump and returns these counts,
// so it reflects the files present at the moment of the call. The sets are multisets because two
// films may have the same number of boxes or the same format: two films of two boxes give {2, 2}.
struct PrintedFilms {
    int pictures = 0;
    std::multiset<int> boxesPerFilm;
    std::multiset<std::string> formats;
};

class PrintServer {
public:
    enum class Config { Own, Shipped };
    static constexpr const char* kShippedConfig = "/etc/dcmtk/dcmpstat.cfg";

    // To be asked before constructing: Shipped also needs the IHEFULL section, without which there
    // would be no port entry to fill in.
    static bool Installed(Config config = Config::Own) {
        return HaveTool("dcmprscp") && HaveTool("dcmdump") &&
               (config == Config::Own || !ShippedPrinter().empty());
    }

    // Returns even when the server did not come up, so the caller has to check Listening().
    explicit PrintServer(const std::filesystem::path& dir, Config which = Config::Own)
        : dir_(dir), port_(FreePort()), aeTitle_(which == Config::Own ? "PRINTSCP" : "IHEFULL") {
        std::filesystem::create_directories(dir_ / "spool");
        std::filesystem::create_directories(dir_ / "database");
        std::string config = kConfig;
        // Keeps the general sections of kConfig and swaps everything from [PRINTER] on for the
        // shipped section.
        if (which == Config::Shipped) config = config.substr(0, config.find("[PRINTER]")) + ShippedPrinter();
        // Replaces one placeholder; replace throws when there is none, so the printer section in
        // use must have a port line.
        config.replace(config.find("@PORT@"), 6, std::to_string(port_));
        // The folder stands in two places, spool and database, hence the loop.
        for (std::size_t at; (at = config.find("@DIR@")) != std::string::npos;) config.replace(at, 5, dir_.string());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the server reads it.
        std::ofstream(dir_ / "printer.cfg") << config;
        peer_ = std::make_unique<Peer>(std::vector<std::string>{"dcmprscp", "-c", (dir_ / "printer.cfg").string(), "-p",
                                                                which == Config::Own ? "PRINTER" : "IHEFULL"});
        // Pauses of 2, 4, 8 ms and so on up to 100 ms between tries. The limit of 20 seconds
        // counts the pauses, not the time the tries take, and a server that has ended stops the
        // wait at once.
        for (auto pause = std::chrono::milliseconds(2), waited = std::chrono::milliseconds(0);
             peer_->started() && peer_->running() && !Connects() && waited < std::chrono::seconds(20);
             waited += pause, pause = std::min(pause * 2, std::chrono::milliseconds(100)))
            std::this_thread::sleep_for(pause);
    }
    // Must not follow Stop(), which leaves peer_ empty.
    bool Listening() const { return peer_->running() && Connects(); }
    int Port() const { return port_; }
    const std::string& AeTitle() const { return aeTitle_; }
    // The folder and port number stay, so Printed() and Port() can still be used.
    void Stop() { peer_.reset(); }
    std::filesystem::path Database() const { return dir_ / "database"; }

    // What the server stored: hardcopy pictures and stored-print films.
    PrintedFilms Printed() const {
        PrintedFilms out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Database())) {
            if (!entry.is_regular_file() || entry.path().extension() != ".dcm") continue;
            const std::string dump = ToolOutput("dcmdump " + entry.path().string());
            // the object's own class: the first SOP Class UID of its data set
            const std::size_t line = dump.find("(0008,0016)");
            // Looks at this one line, so that classes named further down, in references to other
            // objects, do not count.
            const std::string sopClass = line == std::string::npos ? "" : dump.substr(line, dump.find('\n', line) - line);
            if (sopClass.find("HardcopyGrayscaleImageStorage") != std::string::npos) ++out.pictures;
            if (sopClass.find("StoredPrintStorage") == std::string::npos) continue;
            int positions = 0;
            // One Image Box Position (2020,0010) is counted for each image box of the film.
            for (std::size_t at = 0; (at = dump.find("(2020,0010)", at)) != std::string::npos; ++at) ++positions;
            out.boxesPerFilm.insert(positions);
            const std::size_t format = dump.find("(2010,0010)");
            if (format != std::string::npos) {
                // dcmdump puts text values in brackets: [STANDARD\1,2] gives STANDARD\1,2.
                const std::size_t open = dump.find('[', format), close = dump.find(']', open);
                if (open != std::string::npos && close != std::string::npos) out.formats.insert(dump.substr(open + 1, close - open - 1));
            }
        }
        return out;
    }

private:
    // The shipped file's IHEFULL section, its port the test's own; empty when there is none.
    static std::string ShippedPrinter() {
        // A file that cannot be opened ends the loop at once and gives the empty result.
        std::ifstream in(kShippedConfig);
        std::string line, section;
        bool inside = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '[') {
                // The next header of any kind closes the section; rfind at position 0 tests how
                // the line begins.
                if (inside) break;
                inside = line.rfind("[IHEFULL]", 0) == 0;
            }
            if (!inside) continue;
            // Puts in the placeholder that the constructor fills with the free port.
            if (line.rfind("Port", 0) == 0) line = "Port = @PORT@";
            section += line + "\n";
        }
        return section;
    }

    // Opens a real connection and drops it at once, without any DICOM exchange.
    bool Connects() const {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(s);
        return ok;
    }

    // [PRINTER] has to stay the last section, since Shipped cuts from there to the end.
    static constexpr const char* kConfig = R"([[GENERAL]]
[PRINT]
Directory = @DIR@/spool
DetailedLog = false
BinaryLog = false
[DATABASE]
Directory = @DIR@/database
[[COMMUNICATION]]
[PRINTER]
Aetitle = PRINTSCP
Description = test printer
Hostname = localhost
Port = @PORT@
Type = LOCALPRINTER
DisplayFormat = 1,1\1,2\2,2
FilmSizeID = 8INX10IN\14INX17IN
MagnificationType = REPLICATE\NONE
MediumType = PAPER\CLEAR FILM
FilmDestination = MAGAZINE\PROCESSOR
MinDensity = 20
MaxDensity = 320
MaxPDU = 32768
ImplicitOnly = false
DisableNewVRs = false
SmoothingType = NONE
Supports12Bit = true
)";

    std::filesystem::path dir_;
    int port_;
    std::string aeTitle_;
    // Declared last and so destroyed first: the server goes before the values it was started with.
    std::unique_ptr<Peer> peer_;
};

}  // namespace korvia::test
