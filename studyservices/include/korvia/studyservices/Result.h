// Query results shared by the network queries and the DICOMDIR study query: a CResult is an
// array of owned texts at fixed positions (an entry may be null), a CResultsArray the results of
// one query. The array does not own its results: whoever empties it calls DeleteAll first.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvia::studyservices {

class CResult {
public:
    CResult() = default;
    virtual ~CResult() { DeleteAll(); }
    CResult(const CResult&) = delete;
    CResult& operator=(const CResult&) = delete;

    int GetSize() const { return static_cast<int>(entries_.size()); }
    // Grows with null entries, or drops (and deletes) the entries past `size`.
    void SetSize(int size) { entries_.resize(size < 0 ? 0 : static_cast<std::size_t>(size)); }
    // The entry's text, null for no entry or an index out of range.
    const std::string* GetAt(int index) const {
        return index >= 0 && index < GetSize() ? entries_[static_cast<std::size_t>(index)].get() : nullptr;
    }
    // Takes `text` as the entry (null for none), growing the array when needed.
    void SetAt(int index, std::string* text) {
        std::unique_ptr<std::string> owned(text);
        if (index < 0) return;
        if (index >= GetSize()) SetSize(index + 1);
        entries_[static_cast<std::size_t>(index)] = std::move(owned);
    }
    // Replaces the entry with a copy of `text`.
    void SetAt(int index, std::string text) { SetAt(index, new std::string(std::move(text))); }
    int Add(std::string text) {
        entries_.push_back(std::make_unique<std::string>(std::move(text)));
        return GetSize() - 1;
    }
    // Deletes every text and empties the array.
    void DeleteAll() { entries_.clear(); }

private:
    std::vector<std::unique_ptr<std::string>> entries_;
};

class CResultsArray {
public:
    CResultsArray() = default;
    // Frees only the pointer array: the results stay alive unless DeleteAll ran.
    ~CResultsArray() = default;
    CResultsArray(const CResultsArray&) = delete;
    CResultsArray& operator=(const CResultsArray&) = delete;

    int GetSize() const { return static_cast<int>(results_.size()); }
    CResult* GetAt(int index) const {
        return index >= 0 && index < GetSize() ? results_[static_cast<std::size_t>(index)] : nullptr;
    }
    int Add(CResult* result) {
        results_.push_back(result);
        return GetSize() - 1;
    }
    void RemoveAt(int index) {
        if (index >= 0 && index < GetSize()) results_.erase(results_.begin() + index);
    }
    // Deletes every result with its texts and empties the array.
    void DeleteAll() {
        for (CResult* result : results_) delete result;
        results_.clear();
    }

private:
    std::vector<CResult*> results_;
};

}  // namespace korvia::studyservices
