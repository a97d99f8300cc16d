// StoreJournal: the images of one storage association that were (or are about to be) answered
// Success but whose index rows may not be written yet. A Success goes out before the row, so a
// receiver killed in between would keep an answered image with no row; the journal, one small
// file per association under the data root, lets the next start index it. It also names the
// series folders the association writes its temporary files in, so those left by a kill can be
// removed. Lines: "F <series folder>" and "S <file>".
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace korvia::studyservices {

class StoreJournal {
public:
    explicit StoreJournal(int associationID);
    // Removes the journal when every entry was filed; keeps it otherwise, for the next start.
    ~StoreJournal();
    StoreJournal(const StoreJournal&) = delete;
    StoreJournal& operator=(const StoreJournal&) = delete;

    // Notes `file` (in `series`) before it is written and answered; false when the note could
    // not be written, and then the image must not be answered Success.
    bool Answering(const std::string& series, const std::string& file);
    // An entry of Answering is settled: its row is written, or its file was never stored.
    void Filed();

    // At the receiver's start: indexes the files that journals of ended processes list, removes
    // their leftover temporary files and then the journals. The number of files indexed.
    static int Recover(int applicationID);
    // Where the journals are.
    static std::filesystem::path Folder();

private:
    bool Open();

    std::mutex lock_;
    std::string path_;
    int fd_ = -1;
    bool broken_ = false;        // opening or a write failed: nothing more is noted
    std::size_t size_ = 0;
    int outstanding_ = 0;        // entries noted and not yet settled
    std::string lastSeries_;     // the folder the last "F" line named
};

}  // namespace korvia::studyservices
