// An in-memory DSXHeader for tests: attributes of the data set and of sequence items are set in
// code. Source kind 1 answers everything; other kinds answer only the tags marked as record tags.
#pragma once

#include "korvia/dsx/DSXHeader.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvia::dsx {

class FakeDSXHeader : public DSXHeader {
public:
    static constexpr int kDataSet = 0;  // parent id of the image's own data set

    struct LoadCall {
        int kind;
        bool withUids;
    };

    FakeDSXHeader() = default;
    ~FakeDSXHeader() = default;

    // --- filling -------------------------------------------------------------------------
    void SetKind(int kind) { kind_ = kind; }
    void SetText(DSXTag tag, const std::string& text) { SetItemText(kDataSet, tag, text); }
    void SetItemText(int parent, DSXTag tag, const std::string& text) {
        Value& v = values_[{parent, tag}];
        v.text = text;
        v.bytes.assign(text.begin(), text.end());
        v.items.clear();
    }
    // A US value: text is the decimal list, the buffer holds the 16-bit words.
    void SetItemWords(int parent, DSXTag tag, const std::vector<unsigned short>& words) {
        Value& v = values_[{parent, tag}];
        v.text.clear();
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i) v.text += '\\';
            v.text += std::to_string(words[i]);
        }
        v.bytes.resize(words.size() * 2);
        if (!words.empty()) std::memcpy(v.bytes.data(), words.data(), v.bytes.size());
        v.items.clear();
    }
    // A value whose buffer form differs from its text form (for example LUT data as text).
    void SetItemBytes(int parent, DSXTag tag, const std::vector<unsigned char>& bytes) {
        values_[{parent, tag}].bytes = bytes;
    }
    // Appends an item to a sequence (created when absent) and returns the item's id.
    int AddItem(int parent, DSXTag sequenceTag) {
        Value& v = values_[{parent, sequenceTag}];
        int id = nextItem_++;
        v.items.push_back(id);
        v.text.clear();
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i) v.text += '\\';
            v.text += std::to_string(v.items[i]);
        }
        v.bytes.assign(v.text.begin(), v.text.end());
        return id;
    }
    int AddItem(DSXTag sequenceTag) { return AddItem(kDataSet, sequenceTag); }
    void Remove(DSXTag tag) { values_.erase({kDataSet, tag}); }
    void MarkRecordTag(DSXTag tag) { recordTags_.insert(tag); }

    const std::vector<LoadCall>& LoadCalls() const { return loads_; }
    int TextReads(DSXTag tag) const {
        auto it = textReads_.find(tag);
        return it == textReads_.end() ? 0 : it->second;
    }

    // --- DSXHeader -------------------------------------------------------------------------
    int Load(int sourceKind, const char* studyUid, const char* seriesUid,
             const char* sopInstanceUid) override {
        kind_ = sourceKind;
        bool withUids = studyUid && *studyUid && seriesUid && *seriesUid && sopInstanceUid &&
                        *sopInstanceUid;
        loads_.push_back({sourceKind, withUids});
        if (sourceKind != 1) return DSX_HEADER_OK;
        return withUids ? DSX_HEADER_OK : DSX_HEADER_MISSING_UID;
    }
    int GetSourceKind(int* kind) override {
        if (!kind) return DSX_HEADER_NULL_PARAMETER;
        *kind = kind_;
        return DSX_HEADER_OK;
    }
    int GetSequenceTagToString(DSXTag sequenceTag, DSXTag itemTag, std::string& value) override {
        value.clear();
        if (kind_ != 1) return DSX_HEADER_NOT_AVAILABLE;
        const Value* seq = Find(kDataSet, sequenceTag);
        if (!seq || seq->items.empty()) return DSX_HEADER_INVALID_ITEM;
        return GetItemTagToString(seq->items.front(), itemTag, value);
    }
    int GetItemTagToBuffer(int itemId, unsigned short group, unsigned short element, void* buffer,
                           int* size) override {
        return GetItemTagToBuffer(itemId, DSXMakeTag(group, element), buffer, size);
    }
    int GetItemTagToBuffer(int itemId, DSXTag tag, void* buffer, int* size) override {
        if (kind_ != 1) return DSX_HEADER_NOT_AVAILABLE;
        if (!size) return DSX_HEADER_NULL_PARAMETER;
        const Value* v = Find(itemId, tag);
        if (!v) return DSX_HEADER_NO_VALUE;
        int needed = static_cast<int>(v->bytes.size());
        if (needed > *size || (!buffer && needed > 0)) {
            *size = needed;
            return DSX_HEADER_BUFFER_TOO_SMALL;
        }
        if (needed > 0 && buffer) std::memcpy(buffer, v->bytes.data(), v->bytes.size());
        return DSX_HEADER_OK;
    }
    int GetTagToBuffer(unsigned short group, unsigned short element, void* buffer,
                       int* size) override {
        return GetItemTagToBuffer(kDataSet, DSXMakeTag(group, element), buffer, size);
    }
    int GetTagToBuffer(DSXTag tag, void* buffer, int* size) override {
        return GetItemTagToBuffer(kDataSet, tag, buffer, size);
    }
    int GetItemTagToString(int itemId, unsigned short group, unsigned short element,
                           std::string& value) override {
        return GetItemTagToString(itemId, DSXMakeTag(group, element), value);
    }
    int GetItemTagToString(int itemId, DSXTag tag, std::string& value) override {
        value.clear();
        if (kind_ != 1) return DSX_HEADER_NOT_AVAILABLE;
        const Value* v = Find(itemId, tag);
        if (!v) return DSX_HEADER_NO_VALUE;
        value = v->text;
        return DSX_HEADER_OK;
    }
    int GetTagToString(unsigned short group, unsigned short element, std::string& value) override {
        return GetTagToString(DSXMakeTag(group, element), value);
    }
    int GetTagToString(DSXTag tag, std::string& value) override {
        ++textReads_[tag];
        if (kind_ != 1 && !recordTags_.count(tag)) return DSX_HEADER_NOT_AVAILABLE;
        value.clear();
        const Value* v = Find(kDataSet, tag);
        if (!v) return kind_ == 1 ? DSX_HEADER_NO_VALUE : DSX_HEADER_OK;
        value = v->text;
        return DSX_HEADER_OK;
    }
    int GetFirstSequenceItem(DSXTag tag, int* itemId) override {
        return GetFirstSequenceItem(kDataSet, tag, itemId);
    }
    int GetNextSequenceItem(DSXTag tag, int* itemId) override {
        return GetNextSequenceItem(kDataSet, tag, itemId);
    }
    int GetFirstSequenceItem(int parentId, DSXTag tag, int* itemId) override {
        if (kind_ != 1) return DSX_HEADER_NOT_AVAILABLE;
        if (!itemId) return DSX_HEADER_NULL_PARAMETER;
        const Value* v = Find(parentId, tag);
        if (!v || v->items.empty()) return DSX_HEADER_INVALID_ITEM;
        walks_[{parentId, tag}] = 0;
        *itemId = v->items.front();
        return DSX_HEADER_OK;
    }
    int GetNextSequenceItem(int parentId, DSXTag tag, int* itemId) override {
        if (kind_ != 1) return DSX_HEADER_NOT_AVAILABLE;
        if (!itemId) return DSX_HEADER_NULL_PARAMETER;
        const Value* v = Find(parentId, tag);
        auto walk = walks_.find({parentId, tag});
        if (!v || walk == walks_.end()) return DSX_HEADER_OTHER_FAILURE;
        std::size_t next = walk->second + 1;
        if (next >= v->items.size()) return DSX_HEADER_OTHER_FAILURE;
        walk->second = next;
        *itemId = v->items[next];
        return DSX_HEADER_OK;
    }

private:
    struct Value {
        std::string text;
        std::vector<unsigned char> bytes;
        std::vector<int> items;
    };
    using Key = std::pair<int, DSXTag>;

    const Value* Find(int parent, DSXTag tag) const {
        auto it = values_.find({parent, tag});
        return it == values_.end() ? nullptr : &it->second;
    }

    int kind_ = 1;
    int nextItem_ = 100;
    std::map<Key, Value> values_;
    std::map<Key, std::size_t> walks_;
    std::set<DSXTag> recordTags_;
    std::map<DSXTag, int> textReads_;
    std::vector<LoadCall> loads_;
};

}  // namespace korvia::dsx
