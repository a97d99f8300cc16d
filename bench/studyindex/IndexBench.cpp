// studyindex_bench [--images N] [--writers 1,4] [--kinds sqlite,postgresql] [--update] [--batch N]
//                  [--growth N] [FILE...]
// Images indexed per second by the study index updater: every file is indexed into a fresh index
// by W writer threads (each with its own updater and connection), once per database kind and
// writer count, with the CPU time an image. --update indexes as the image receiver does: from the
// file objects, read (up to the pixels) before the clock starts, updating the rows already there
// too; several writers of SQLite write through one another's transactions. --batch N gives each
// writer N files a call, as the receiver's filer gathers them. Without files it makes
// N small CT files (default 10000, 25 per series, 4 series per study). dcmqridx (dcmtk), given
// the same files (at most 2000), is timed beside it when installed.
// --growth N: one index of each kind grown to N images by one writer, 10,000 at a time, and after each
// block the first 10,000 files indexed into a fresh index, so that the large index and the small
// one meet the same load on the machine (each block's files are read once before it, as the
// fresh index's are held from the block before); it prints the rate of the whole growth beside the
// fresh indexes' rate taken the same way (all their images over all their time), wall and CPU,
// and the same for the last tenth of the growth, where the index is near its full size.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CpuTime.h"
#include "IndexSupport.h"
#include "BenchOptions.h"

using namespace korvia;
using namespace korvia::studyindex;
using namespace korvia::studyindex::test;

namespace {

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

DK_STATUS ReadWhole(const char*, void* user, int* size, void** data, int, int* last) {
    auto* bytes = static_cast<std::string*>(user);
    *size = static_cast<int>(bytes->size());
    *data = bytes->data();
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

// The toolkit object of the file read up to its pixels, as the receiver holds it; -1 when unread.
int LoadObject(const std::string& path, int app) {
    std::string bytes = ReadFile(path);
    int id = -1;
    if (DK_Create_Empty_File(&id, path.c_str()) != DK_NORMAL_COMPLETION) return -1;
    unsigned long offset = 0;
    DK_STATUS status = DK_Open_File_Upto_Tag(app, id, &bytes, 0x7FE00000u, &offset, ReadWhole);
    if (status != DK_NORMAL_COMPLETION && status != DK_CALLBACK_DATA_SIZE_UNEVEN) {
        DK_Free_File(&id);
        return -1;
    }
    return id;
}

struct Rate {
    double imagesPerSecond = -1;  // -1 when a file was refused
    double cpuMsPerImage = 0;
};

// Indexes the files with `writers` threads.
Rate Run(const std::string& connection, const std::vector<std::string>& files, int writers, int app, bool update,
         std::size_t batch) {
    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    std::vector<int> objects;
    for (size_t i = 0; update && i < files.size(); ++i) objects.push_back(LoadObject(files[i], app));
    auto start = std::chrono::steady_clock::now();
    double cpu = CpuSecondsOf(RUSAGE_SELF);
    IndexContext context;  // what the run's writers share
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&] {
            try {
                DatabaseUpdater updater(context, connection);
                for (size_t first; update && batch > 1 && (first = next.fetch_add(batch)) < files.size();) {
                    std::vector<DatabaseUpdater::StoredFile> some;
                    for (size_t i = first; i < std::min(first + batch, files.size()); ++i)
                        some.push_back({objects[i], files[i], false, false, 0});
                    updater.UpdateDatabase(some, app, true);
                    for (const auto& file : some) failed += file.indexed ? 0 : 1;
                }
                for (size_t i; (i = next++) < files.size();) {
                    bool indexed = update ? objects[i] > 0 && updater.UpdateDatabase(objects[i], files[i], app, true)
                                          : updater.UpdateDatabase(files[i], app, false);
                    if (!indexed) ++failed;
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "writer: %s\n", e.what());
                ++failed;
            }
        });
    }
    for (auto& t : threads) t.join();
    double seconds = Seconds(start);
    if (failed) return {};
    return {static_cast<double>(files.size()) / seconds, (CpuSecondsOf(RUSAGE_SELF) - cpu) * 1000 / static_cast<double>(files.size())};
}

// See --growth above; false when a file was refused.
bool Growth(const fs::path& root, const std::string& connection, const std::vector<std::string>& files, int app) {
    const std::size_t block = std::min<std::size_t>(10000, files.size());
    const std::vector<std::string> first(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(block));
    // Both sides summed alike: a slow spell of the machine weighs on each the same way.
    struct Sums {
        double images = 0, seconds = 0, cpuMs = 0;
        void Add(double n, const Rate& r) {
            images += n;
            seconds += n / r.imagesPerSecond;
            cpuMs += n * r.cpuMsPerImage;
        }
    };
    Sums grownAll, freshAll, grownLast, freshLast;
    std::printf("%10s %14s %14s %14s %14s\n", "images", "block img/s", "block ms CPU", "fresh img/s", "fresh ms CPU");
    for (std::size_t at = 0, round = 0; at < files.size(); at += block, ++round) {
        std::vector<std::string> some(files.begin() + static_cast<std::ptrdiff_t>(at),
                                      files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), at + block)));
        // Both indexes read files the system holds: the fresh one's are read again at every
        // block, the block's own were last touched when they were made, minutes before.
        for (const std::string& file : some) ReadFile(file);
        Rate grown = Run(connection, some, 1, app, false, 1);
        fs::path fresh = root / ("fresh" + std::to_string(round) + ".db");
        std::string freshConnection = "DRIVER=SQLite3;Database=" + fresh.string();
        {
            sitebase::CDatabase db;
            if (!db.OpenEx(freshConnection) || !EnsureStudyIndexSchema(db)) return false;
        }
        Rate small = Run(freshConnection, first, 1, app, false, 1);
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fresh.string() + suffix);
        if (grown.imagesPerSecond < 0 || small.imagesPerSecond < 0) return false;
        const auto blockImages = static_cast<double>(some.size()), freshImages = static_cast<double>(first.size());
        grownAll.Add(blockImages, grown);
        freshAll.Add(freshImages, small);
        if ((at + some.size()) * 10 > files.size() * 9) {
            grownLast.Add(blockImages, grown);
            freshLast.Add(freshImages, small);
        }
        std::size_t done = at + some.size();
        if (round % 10 == 9 || done == files.size())
            std::printf("%10zu %14.0f %14.3f %14.0f %14.3f\n", done, grown.imagesPerSecond, grown.cpuMsPerImage,
                        small.imagesPerSecond, small.cpuMsPerImage);
        std::fflush(stdout);
    }
    auto rate = [](const Sums& x) { return x.images / x.seconds; };
    auto cpu = [](const Sums& x) { return x.cpuMs / x.images; };
    std::printf("grown to %zu images: %.0f images/s, %.3f ms CPU/image; fresh %zu-image indexes beside it: %.0f images/s, "
                "%.3f ms CPU/image; rate %.2f of the fresh ones', CPU %.2f; over the last tenth: rate %.2f, CPU %.2f\n",
                files.size(), rate(grownAll), cpu(grownAll), block, rate(freshAll), cpu(freshAll),
                rate(grownAll) / rate(freshAll), cpu(grownAll) / cpu(freshAll), rate(grownLast) / rate(freshLast),
                cpu(grownLast) / cpu(freshLast));
    std::fflush(stdout);  // before the clean-up of the files, which takes minutes
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int images = 10000;
    std::vector<std::string> writerCounts = {"1", "4"};
    std::vector<std::string> kinds = {"sqlite", "postgresql"};
    std::vector<std::string> files;
    bool update = false;
    std::size_t batch = 1;
    bool growth = false;
    static const char* const kUsage =
        "usage: studyindex_bench [--images N] [--writers 1,4] [--kinds sqlite,postgresql] [--update] [--batch N] "
        "[--growth N] [FILE...]";
    for (korvia::bench::Options o(argc, argv, kUsage); o.Next();) {
        std::string text;
        if (o.Number("--images", images) || o.Number("--batch", batch)) continue;
        if (o.Text("--writers", text)) writerCounts = Split(text);
        else if (o.Text("--kinds", text)) kinds = Split(text);
        else if (o.Flag("--update")) update = true;
        else if (o.Number("--growth", images)) growth = true;
        else if (o.Plain(text)) files.push_back(text);
        else o.Refuse();
    }
    korvia::test::TempRoot root;
    Toolkit toolkit;
    fs::path made = root.path() / "files";
    if (files.empty()) {
        fs::create_directories(made);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < images; ++i) {
            int image = i % 25, series = (i / 25) % 4, study = i / 100;
            fs::path file = made / ("f" + std::to_string(i) + ".dcm");
            MakeFile(file, Image(std::to_string(study % 997), study + 1, series + 1, image + 1));
            files.push_back(file.string());
        }
        std::printf("made %zu files in %.1f s\n", files.size(), Seconds(start));
    }
    if (growth) {
        // the grown index on each kind, beside the same fresh SQLite indexes: a PostgreSQL row
        // reads as its rate over SQLite's
        for (const std::string& kind : kinds) {
            std::unique_ptr<PgServer> pg;
            std::string connection = "DRIVER=SQLite3;Database=" + (root.path() / "grown.db").string();
            if (kind == "postgresql") {
                std::string why;
                pg = PgServer::Start(why);
                if (!pg) {
                    std::printf("postgresql skipped: %s\n", why.c_str());
                    continue;
                }
                connection = pg->ConnectionString();
            }
            std::printf("grown index: %s\n", kind.c_str());
            IndexRoot index(connection);
            if (!Growth(root.path(), index.connection, files, toolkit.app)) return 1;
        }
        return 0;
    }
    std::printf("%-11s %7s %8s %12s %14s\n", "database", "writers", "images", "images/s", "ms CPU/image");
    for (const std::string& kind : kinds) {
        for (const std::string& count : writerCounts) {
            int writers = std::atoi(count.c_str());
            std::unique_ptr<PgServer> pg;
            std::string connection;
            if (kind == "postgresql") {
                std::string why;
                pg = PgServer::Start(why);
                if (!pg) {
                    std::printf("%-11s skipped: %s\n", kind.c_str(), why.c_str());
                    break;
                }
                connection = pg->ConnectionString();
            } else {
                static int run = 0;
                connection = "DRIVER=SQLite3;Database=" + (root.path() / ("bench" + std::to_string(++run) + ".db")).string();
            }
            IndexRoot index(connection);  // a fresh index (and data root) for each run
            Rate rate = Run(index.connection, files, writers, toolkit.app, update, batch);
            if (rate.imagesPerSecond < 0) std::printf("%-11s %7d %8zu %12s\n", kind.c_str(), writers, files.size(), "FAILED");
            else
                std::printf("%-11s %7d %8zu %12.0f %14.3f\n", kind.c_str(), writers, files.size(), rate.imagesPerSecond,
                            rate.cpuMsPerImage);
            std::fflush(stdout);
        }
    }
    if (fs::exists("/usr/bin/dcmqridx")) {
        fs::path peer = root.path() / "dcmqridx";
        fs::create_directories(peer);
        // Its index file has a fixed size (32 MiB, some thousands of images) and each insert reads
        // the whole index, so it is given at most the first 2000 files.
        size_t count = std::min<size_t>(files.size(), 2000);
        auto start = std::chrono::steady_clock::now();
        // dcmqridx takes the files on its command line: in batches that fit one.
        bool ok = true;
        for (size_t at = 0; at < count && ok; at += 500) {
            std::vector<std::string> command = {"/usr/bin/dcmqridx", peer.string()};
            for (size_t i = at; i < std::min(count, at + 500); ++i) command.push_back(files[i]);
            ok = RunProgram(command, true) == 0;
        }
        double seconds = Seconds(start);
        if (ok) std::printf("%-11s %7d %8zu %12.0f   (dcmtk's index of dcmqrscp)\n", "dcmqridx", 1, count, count / seconds);
        else std::printf("dcmqridx failed\n");
    }
    return 0;
}
