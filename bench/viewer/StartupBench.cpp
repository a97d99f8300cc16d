// viewer_startup_bench [--studies N] [--rounds N]
//
// korvia's start-up on a large study index: a fresh data root whose SQLite index holds N studies
// (default 100000; one patient for every five studies, one series and one image row per study),
// then `korvia --startup-time` started R times (default 7) one after another, each on an X
// server of its own making (Xvfb; off screen when it is not installed). Wall time from the spawn
// to the program's line that its main window was exposed, and the program's own figure from its
// main(); median, lowest and highest. Goal: under one second.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IndexSupport.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/test/Xvfb.h"

using namespace korvia;
using namespace korvia::studyindex::test;

namespace {

// Rows made by SQLite itself from a counter: far quicker than one insert per row.
void Fill(sitebase::CDatabase& db, int studies) {
    sitebase::odbc::Statement s(db);
    const std::string n = std::to_string(studies);
    const std::string counter = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n + ") ";
    sitebase::odbc::Begin(db);
    s.Execute(counter +
              "INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\", \"PatientsSex\", \"PatientsBirthDate\") "
              "SELECT 'P' || i, 'Doe^Pat' || i, 'F', '19600101' FROM n WHERE i % 5 = 0");
    s.Execute(counter +
              "INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"StudyDate\", \"StudyTime\", "
              "\"Modality\", \"StudyDescription\", \"AccessionNumber\", \"Status\") "
              "SELECT '1.2.826.0.1.3680043.9.77.' || i, 'P' || ((i + 4) / 5 * 5), (i + 4) / 5, "
              "printf('2024%02d%02d', 1 + i % 12, 1 + i % 28), '101500', 'CT', 'Chest ' || i, 'A' || i, "
              "CASE WHEN i % 3 = 0 THEN '1VIEWED' ELSE '2NEW' END FROM n");
    s.Execute(counter +
              "INSERT INTO \"Series\" (\"SeriesInstanceUID\", \"Modality\", \"SeriesNumber\") "
              "SELECT '1.2.826.0.1.3680043.9.77.' || i || '.1', 'CT', '1' FROM n");
    s.Execute(counter +
              "INSERT INTO \"Image\" (\"SOPInstanceUID\", \"SeriesInstanceUID\", \"StudyInstanceUID\", \"Modality\", "
              "\"InstanceNumber\") SELECT '1.2.826.0.1.3680043.9.77.' || i || '.1.1', '1.2.826.0.1.3680043.9.77.' || i || "
              "'.1', '1.2.826.0.1.3680043.9.77.' || i, 'CT', '1' FROM n");
    sitebase::odbc::Commit(db);
}

// The program's line, or empty when none came within `ms`.
std::string ReadLine(int fd, const char* prefix, int ms) {
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        char buffer[512];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return {};
        text.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t at; (at = text.find('\n')) != std::string::npos; text.erase(0, at + 1))
            if (text.compare(0, std::strlen(prefix), prefix) == 0) return text.substr(0, at);
    }
    return {};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int studies = 100000, rounds = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--studies")) studies = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
    }
    if (!SqliteDriverInstalled()) {
        std::fprintf(stderr, "the SQLite ODBC driver is not installed\n");
        return 1;
    }
    IndexRoot index;
    SetText("AE Title", "KORVIAVIEW");
    auto filling = std::chrono::steady_clock::now();
    Fill(*index.db, studies);
    std::printf("index: %lld studies, %lld patients (filled in %.1f s)\n",
                static_cast<long long>(Count(*index.db, "SELECT COUNT(*) FROM \"Study\"")),
                static_cast<long long>(Count(*index.db, "SELECT COUNT(*) FROM \"Patient\"")),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count());

    std::unique_ptr<korvia::test::Xvfb> x;
    if (korvia::test::Xvfb::Installed()) {
        x = std::make_unique<korvia::test::Xvfb>();
        ::unsetenv("QT_QPA_PLATFORM");
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::printf("display: %s\n", x && x->Running() ? "Xvfb" : "off screen");
    const std::string program = (platform::InstallDir() / "bin" / "korvia").string();
    std::vector<double> wall, own;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        korvia::test::Peer viewer({program, "--startup-time"}, korvia::test::Peer::Output::Capture);
        std::string line = ReadLine(viewer.output(), "korvia: main window shown", 30000);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        viewer.stop();
        if (line.empty()) {
            std::fprintf(stderr, "round %d: no window within 30 s\n", r + 1);
            return 1;
        }
        wall.push_back(ms);
        own.push_back(std::atof(line.c_str() + std::strlen("korvia: main window shown ")));
        std::printf("round %d: %.0f ms from spawn (%s)\n", r + 1, ms, line.c_str());
    }
    std::printf("start to main window, %d rounds: median %.0f ms, lowest %.0f, highest %.0f; the program's own "
                "figure: median %.0f ms\n",
                rounds, Median(wall), *std::min_element(wall.begin(), wall.end()),
                *std::max_element(wall.begin(), wall.end()), Median(own));
    return 0;
}
