// The directory model kept beside a DICOMDIR object: entities linked through record items.
#pragma once

#include "DkTags.h"
#include "Handles.h"
#include "Message.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dicora {

constexpr uint32_t kFirstRootRecord = DK_TAG_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity,
                   kLastRootRecord = DK_TAG_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity;
constexpr uint32_t kNextRecord = DK_TAG_OffsetOfTheNextDirectoryRecord,
                   kLowerEntity = DK_TAG_OffsetOfReferencedLowerLevelDirectoryEntity,
                   kRecordType = DK_TAG_DirectoryRecordType;
constexpr uint32_t kMrdrLink = DK_TAG_MRDRDirectoryRecordOffset, kMrdrCount = DK_TAG_NumberOfReferences,
                   kRecordSequence = DK_TAG_DirectoryRecordSequence;
constexpr uint32_t kMediaStorageSopClass = DK_TAG_MediaStorageSOPClassUID;
constexpr const char* kDirectoryStorage = "1.2.840.10008.1.3.10";  // Media Storage Directory Storage

struct DKI_DirEntity {
    int32_t id;
    int32_t parent; // record item, 0 for the root
    int32_t current;
    int32_t last;
    int32_t count;
};

struct DKI_DirModel {
    DKI_IdTable entities;
    DKI_DirEntity* root;
    int32_t total;
    std::unordered_map<int, int> entityOf;               // record item -> entity
    std::vector<std::pair<int, uint64_t>> readOffsets; // during a read: item, offset
};

DKI_DirModel* DKI_DirModelOf(DKI_MsgObj* dir); // made on first use
// The most entities one directory holds (the root and each record with records below it): the
// range of entity IDs. The writer and the reader keep to the same number.
constexpr int kMaxDirEntities = kLastEntityId - kFirstEntityId + 1;
// A new entity; none when the directory already holds kMaxDirEntities (`full` then set, and the
// limit logged) or memory is short.
DKI_DirEntity* DKI_NewDirEntity(DKI_DirModel* model, int parent, bool* full = nullptr);
DKI_DirEntity* DKI_DirEntityPtr(DKI_DirModel* model, int id);
void DKI_DropDirEntity(DKI_DirModel* model, DKI_DirEntity* entity);

// Link values: 0 when the attribute is absent or empty.
DK_STATUS DKI_GetLink(int id, uint32_t tag, uint32_t* value);
DK_STATUS DKI_SetLink(int id, uint32_t tag, uint32_t value);
// The record's Directory Record Type, blanks trimmed ("" when absent).
void DKI_RecordType(int id, char* buffer, int size);
const char* DKI_RecordName(int id);
DK_STATUS DKI_AppendRecordEntry(int dirId, int itemId);
// Removes an item's entry from the record sequence (keeps the sequence, NULL once empty).
DK_STATUS DKI_RemoveRecordEntry(int dirId, int itemId);
// Removes the entries of many records in one pass over the sequence (the caller holds the
// directory's lock): one at a time, each removal would search the whole sequence again.
DK_STATUS DKI_RemoveRecordEntries(DKI_MsgObj* dir, const std::vector<int>& itemIds);

} // namespace dicora
