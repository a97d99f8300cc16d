// The stations sharing one PostgreSQL study index: each AE title is one station's, and which
// stations keep their images in one store.
#pragma once

#include <cstdint>
#include <string>

#include "korvia/sitebase/Database.h"

namespace korvia::sitebase {

// The advisory lock the set-up steps of every station take on a shared index: one at a time
// makes its tables, the next finds them made.
constexpr std::int64_t kIndexSetupLock = 0x4b56494e44455831;  // "KVINDEX1"

// The store's own id, kept in the store (".korvia-store"), made by the first station that asks:
// stations that mount one shared folder find one id. Empty when the folder cannot hold it.
std::string StoreIdentity(const std::string& store);

// Where a station keeps its images: its host and its store's folder.
std::string StationPlace(const std::string& store);

struct StationClaim {
    std::string otherPlace;  // empty: the title is this station's
    bool sharedStore = false;  // another station's images are in this store too
};

// Claims `title` for the station whose store is `store` when no station has it yet (the table of
// titles is made when missing). A title another place claimed first is not taken over: that
// station and this one are then one holder, and neither may free or rebuild until the second
// claims a title of its own (the clash is kept in "StationClash"). Throws CDBException.
StationClaim ClaimStationTitle(CDatabase& database, const std::string& title, const std::string& store);

// The text logged when a station finds its title another's.
std::string SharedTitleText(const std::string& title, const std::string& otherPlace, const std::string& refused);

}  // namespace korvia::sitebase
