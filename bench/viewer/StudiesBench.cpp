// viewer_studies_bench [--studies N] [--rows M] [--prefix P]
// The study manager on a large local index: a typed patient-name prefix, from the search fields
// to the filled and sorted list, on an SQLite index of N studies (default 100000); and filling
// and sorting M rows (default 10000). The search runs as the program runs it: the study manager's
// query of its local tab, into the tab's list, with the store folder looked in for each study
// (made before the index, so that it has settled). Beside them, the same SELECT straight through
// SQLite's own library (no ODBC) on the program's own connection settings (the mapping and page
// cache its connection sets: the figure the goal is measured against), and on SQLite's defaults
// for reference, the three taking their rounds in turn after one round each, and a QStandardItemModel
// filled and sorted with the same texts. Each figure is a median of wall time and of the process's
// CPU time (every thread's: korvia reads the rows on a second one): the machine may be shared, and
// the CPU time is what load does not stretch. The tab's list is shown in a table view (offscreen):
// the first screenful is timed when the view has drawn the list's first rows: the top the study
// manager shows while it still reads the rest, or else the whole list.
#include <sqlite3.h>
#include <time.h>

#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "IndexSupport.h"
#include "StudyFakes.h"
#include "StudyManagerDialogs.h"
#include "korvia/viewer/studies/LocalStudySource.h"
#include "korvia/viewer/studies/SearchConditions.h"
#include "korvia/viewer/studies/StudyList.h"
#include "BenchOptions.h"

using namespace korvia;
using namespace korvia::viewer::studies;
namespace odbc = korvia::sitebase::odbc;

namespace {

double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

double ProcessCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <class F>
double Median(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        t.push_back(Ms(start));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

const char* kFamilies[] = {"SMITH", "JOHNSON", "WILLIAMS", "BROWN", "JONES", "GARCIA", "MILLER", "DAVIS",
                           "RODRIGUEZ", "MARTINEZ", "HERNANDEZ", "LOPEZ", "GONZALEZ", "WILSON", "ANDERSON",
                           "THOMAS", "TAYLOR", "MOORE", "JACKSON", "MARTIN", "LEE", "PEREZ", "THOMPSON", "WHITE",
                           "HARRIS", "SANCHEZ", "CLARK", "RAMIREZ", "LEWIS", "ROBINSON", "WALKER", "YOUNG"};
const char* kGiven[] = {"JAMES", "MARY", "JOHN", "PATRICIA", "ROBERT", "JENNIFER", "MICHAEL", "LINDA"};
const char* kModalities[] = {"CT", "MR", "CR", "US", "CT\\SR", "MR\\PR", "DX", "NM"};

DSXStudyRecord MakeRecord(int i, std::mt19937& random) {
    DSXStudyRecord r;
    r.StudyInstanceUID = "1.2.826.0.1.3680043.10." + std::to_string(i);
    r.PatientID = std::to_string(100000 + random() % 900000);
    r.PatientsName = std::string(kFamilies[random() % 32]) + std::to_string(random() % 1000) + "^" +
                     kGiven[random() % 8];
    r.Modality = kModalities[random() % 8];
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", 2000 + static_cast<int>(random() % 25),
                  1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28));
    r.StudyDate = date;
    r.StudyTime = "101500";
    r.AccessionNumber = "A" + std::to_string(i);
    r.StudyDescription = "STUDY " + std::to_string(random() % 50);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int studies = 100000, rows = 10000;
    std::vector<const char*> prefixes = {"SM", "S", "SMI", "SMITH1", "GARC", "Y", "S"};
    std::string prefix;
    for (korvia::bench::Options o(argc, argv, "usage: viewer_studies_bench [--prefix TEXT] [--studies N] [--rows N]"); o.Next();) {
        if (o.Text("--prefix", prefix)) prefixes = {prefix.c_str()};
        else if (!o.Number("--studies", studies) && !o.Number("--rows", rows)) o.Refuse();
    }
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::mt19937 random(42);

    // ---- the index
    studyindex::test::IndexRoot index;
    auto& db = *index.db;
    // a store holding some of the studies, one file each, made first: it has settled long before
    // the searches, as a store has that the user searches
    for (int i = 0; i < studies; i += 7) {
        const std::filesystem::path series = index.store / ("1.2.826.0.1.3680043.10." + std::to_string(i)) / "1";
        std::filesystem::create_directories(series);
        std::fclose(std::fopen((series / "1.dcm").c_str(), "w"));
    }
    auto fillStart = std::chrono::steady_clock::now();
    odbc::Begin(db);
    {
        odbc::Statement patient(db), study(db);
        for (int i = 0; i < studies; ++i) {
            DSXStudyRecord r = MakeRecord(i, random);
            patient.Execute("INSERT INTO \"Patient\" (\"PatientUID\", \"PatientID\", \"PatientsName\") VALUES (?, ?, ?)",
                            {static_cast<std::int64_t>(i + 1), r.PatientID + "-" + std::to_string(i), r.PatientsName});
            study.Execute(
                "INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"Modality\", "
                "\"StudyDate\", \"StudyTime\", \"AccessionNumber\", \"StudyDescription\") VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {r.StudyInstanceUID, r.PatientID, static_cast<std::int64_t>(i + 1), r.Modality, r.StudyDate,
                 r.StudyTime, r.AccessionNumber, r.StudyDescription});
        }
    }
    odbc::Commit(db);
    odbc::ExecuteScript(db, "ANALYZE;\n");
    std::printf("index of %d studies made in %.1f s\n", studies, Ms(fillStart) / 1000);

    LocalStudySource source(db);
    source.SetStorageFolder(index.store.string());
    korvia::viewer::studies::test::FakePrompts prompts;
    korvia::viewer::studies::test::FakeWindows windows;
    StudyManager manager(prompts, windows, StudyManagerSettings{});
    manager.AddTab(&source);
    StudyTableModel model(*manager.CurrentList());
    QTableView view;
    view.setModel(&model);
    view.resize(1280, 720);
    view.show();
    // times from the query's start: the first rows drawn, the whole list in (sorted) and drawn
    std::chrono::steady_clock::time_point queried;
    double shownMs = -1, filledMs = -1, filledCpu = 0;
    // the list's top, drawn while the rest is read
    manager.listStarted = [&](int) {
        model.Reload();
        view.viewport()->repaint();
        shownMs = Ms(queried);
    };
    manager.listChanged = [&](int) {
        filledMs = Ms(queried);
        filledCpu = ProcessCpuMs();
        model.Reload();
        view.viewport()->repaint();
        if (shownMs < 0) shownMs = Ms(queried);
    };
    // the bare query on SQLite's defaults, and on the page cache and mapping the program's
    // connection sets (both read the file the program reads)
    sqlite3* peer = nullptr;
    sqlite3_open_v2(sitebase::GetDatabasePath().c_str(), &peer, SQLITE_OPEN_READONLY, nullptr);
    sqlite3* tuned = nullptr;
    sqlite3_open_v2(sitebase::GetDatabasePath().c_str(), &tuned, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(tuned, "PRAGMA mmap_size = 268435456; PRAGMA cache_size = -65536;", nullptr, nullptr, nullptr);

    std::printf("\n%-8s %7s  %-15s %-23s %-30s %s\n", "prefix", "matches", "korvia wall ms",
                "bare, program's pragmas", "ratio wall / CPU", "SQLite defaults: wall ms, CPU ratio");
    std::printf("%-8s %7s  %s\n", "", "", "then the first screenful drawn: korvia's wall ms, and its ratio to the bare query");
    for (const char* prefix : prefixes) {
        int matches = 0;
        auto oursOnce = [&] {
            manager.Fields() = SearchFields{};
            manager.Fields().familyName = prefix;
            manager.QueryDevice(&source, true);
            matches = manager.CurrentList()->RowCount();
        };
        SearchFields fields;
        fields.familyName = prefix;
        StudyIndexQuery q = BuildStudyIndexQuery(BuildQuery(fields, {}), odbc::Kind::SQLite);
        int peerRows = 0;
        auto bare = [&](sqlite3* connection) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(connection, q.sql.c_str(), -1, &st, nullptr);
            for (std::size_t i = 0; i < q.parameters.size(); ++i) {
                const auto& text = std::get<std::string>(q.parameters[i]);
                sqlite3_bind_text(st, static_cast<int>(i + 1), text.c_str(), -1, SQLITE_TRANSIENT);
            }
            peerRows = 0;
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int c = 0; c < 16; ++c) sqlite3_column_text(st, c);
                ++peerRows;
            }
            sqlite3_finalize(st);
        };
        // one round each first (the pages the query reads come into the cache for all), then the
        // rounds in turn
        oursOnce();
        bare(tuned);
        bare(peer);
        std::vector<double> wallOf[3], cpuOf[3];  // korvia, the bare query as the program sets it up, defaults
        std::vector<double> shownOf;  // korvia's first screenful drawn
        for (int round = 0; round < 9; ++round) {
            for (int turn = 0; turn < 3; ++turn) {
                const int side = (round + turn) % 3;
                auto start = std::chrono::steady_clock::now();
                const double cpu = ProcessCpuMs();
                if (side == 0) {
                    shownMs = filledMs = -1;
                    queried = start;
                    oursOnce();
                    // the whole list up to its last row in and sorted, as before it was drawn
                    wallOf[0].push_back(filledMs);
                    cpuOf[0].push_back(filledCpu - cpu);
                    shownOf.push_back(shownMs);
                    continue;
                }
                if (side == 1) bare(tuned);
                else bare(peer);
                wallOf[side].push_back(Ms(start));
                cpuOf[side].push_back(ProcessCpuMs() - cpu);
            }
        }
        // where korvia's time goes: the source's query opened (the driver runs it whole), its rows
        // read (the store looked in for each); the study manager's list takes the rest
        std::vector<double> openOf, rowsOf;
        for (int round = 0; round < 9; ++round) {
            std::unique_ptr<DSXStudyRootQuery> query(source.CreateDSXStudyRootQuery());
            int status = 0;
            auto start = std::chrono::steady_clock::now();
            query->Open(BuildQuery(fields, {}), &status);
            openOf.push_back(Ms(start));
            start = std::chrono::steady_clock::now();
            for (DSXStudyRecord r; query->GetNext(r);) {
            }
            rowsOf.push_back(Ms(start));
        }
        const double ours = MedianOf(wallOf[0]), theirs = MedianOf(wallOf[1]), defaults = MedianOf(wallOf[2]);
        const double cpuOurs = MedianOf(cpuOf[0]), cpuTheirs = MedianOf(cpuOf[1]), cpuDefaults = MedianOf(cpuOf[2]);
        std::printf("%-8s %7d  %-15.2f %-23.2f %.2fx / %.2fx (CPU ms %.2f : %.2f)   %.2f, %.2fx%s\n", prefix, matches,
                    ours, theirs, ours / theirs, cpuOurs / cpuTheirs, cpuOurs, cpuTheirs, defaults,
                    cpuOurs / cpuDefaults, peerRows == matches ? "" : " (!)");
        auto spread = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            char text[96];
            std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", v.front(), v[v.size() / 2], v.back());
            return std::string(text);
        };
        std::vector<double> shownRatio, wholeRatio;
        for (std::size_t i = 0; i < shownOf.size(); ++i) {
            shownRatio.push_back(shownOf[i] / wallOf[1][i]);
            wholeRatio.push_back(wallOf[0][i] / wallOf[1][i]);
        }
        std::printf("%-8s first screenful drawn %.2f ms, %.2fx the bare query; rounds min/median/max: first %s x, whole %s x\n",
                    "", MedianOf(shownOf), MedianOf(shownOf) / theirs, spread(shownRatio).c_str(), spread(wholeRatio).c_str());
        std::printf("%-8s of korvia's: the query opened %.2f ms, its rows read %.2f ms, the list %.2f ms\n", "",
                    MedianOf(openOf), MedianOf(rowsOf), ours - MedianOf(openOf) - MedianOf(rowsOf));
    }
    sqlite3_close(peer);
    sqlite3_close(tuned);
    manager.listStarted = nullptr;
    manager.listChanged = nullptr;

    // ---- fill and sort
    std::vector<DSXStudyRecord> records;
    for (int i = 0; i < rows; ++i) records.push_back(MakeRecord(i, random));
    double fillSort = Median(7, [&] {
        StudyListModel list;
        list.Fill(records);  // sorted by name
        list.Sort(7);        // then by date
    });
    double peerFillSort = Median(7, [&] {
        QStandardItemModel model(rows, 17);
        for (int i = 0; i < rows; ++i) {
            const auto& r = records[static_cast<std::size_t>(i)];
            const std::string* texts[] = {&r.PatientID, &r.PatientsName, &r.AccessionNumber, &r.Modality,
                                          &r.StudyDescription, &r.StudyDate, &r.StudyTime};
            for (int c = 0; c < 7; ++c) model.setItem(i, c, new QStandardItem(QString::fromStdString(*texts[c])));
        }
        model.sort(1);
        model.sort(5);
    });
    std::printf("\nfill and sort %d rows: korvia %.2f ms, QStandardItemModel %.2f ms\n", rows, fillSort, peerFillSort);
    return 0;
}
