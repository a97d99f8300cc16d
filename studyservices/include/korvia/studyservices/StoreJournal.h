// StoreJournal: the images of one storage association that were (or are about to be) answered
// Success but whose index rows may not be written yet. A Success goes out before the row, so a
// receiver killed in between would keep an answered image with no row; the journal, one small
// file per association under the data root, lets the next start index it. It also names the
// folders the association writes its temporary files in, so those left by a kill can be
// removed. Lines: "F <folder>", and "P <temporary>" with "S <file>" for an image answered from
// its whole temporary file, which goes to its place after the answer; an "S" line alone is of a
// file that was whole in its place before the answer.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace korvia::studyservices {

class ReceiverContext;

class StoreJournal {
public:
    explicit StoreJournal(int associationID);
    // Removes the journal when every entry was filed; keeps it otherwise, for the next start.
    ~StoreJournal();
    StoreJournal(const StoreJournal&) = delete;
    StoreJournal& operator=(const StoreJournal&) = delete;

    // Opens an entry for an image whose temporary file is about to be made in `folder`; false
    // when the note could not be written, and then nothing may be written there.
    bool Writing(const std::string& folder);
    // Notes the whole `temporary` file that becomes `file` after it is answered (none: `file` is
    // whole in its place already); false when the
    // note could not be written, and then the image must not be answered Success. The file's
    // folder counts as a Writing folder from then on.
    bool Answering(const std::string& temporary, const std::string& file);
    // An entry of Writing is settled: its row is written, or its file was never stored.
    void Filed();

    // At the receiver's start: puts the answered temporary files that journals of ended processes
    // list in their places, indexes their files, removes their leftover temporary files and then
    // the journals. The number of files indexed; the index is written with the receiver's context.
    static int Recover(ReceiverContext& receiver, int applicationID);
    // While the receiver runs: indexes the answered files of this process's journals that ended
    // with entries unfiled (the index did not answer then), as Recover does, and of ended
    // processes'. A journal stays while the index still does not answer. The number indexed.
    static int Retry(ReceiverContext& receiver, int applicationID);
    // Where the journals are.
    static std::filesystem::path Folder();

private:
    static int Index(ReceiverContext& receiver, int applicationID, bool running);
    bool Open();
    bool Note(const std::string& text);  // under lock_

    std::mutex lock_;
    std::string path_;
    int fd_ = -1;
    bool broken_ = false;        // opening or a write failed: nothing more is noted
    std::size_t size_ = 0;
    int outstanding_ = 0;        // entries noted and not yet settled
    std::set<std::string> folders_;  // the folders "F" lines named since the last cut back
};

}  // namespace korvia::studyservices
