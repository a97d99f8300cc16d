// The toolkit configuration and data dictionary compiled into the object layer. Every program that
// starts the toolkit hands these two functions to DK_Library_Initialization; no profile file or
// dictionary file is read then.
#pragma once

#include <cstddef>

#include "dicora/dicora.h"

namespace korvia::objects {

// Clears the one static configuration record, fills it with the compiled-in values and returns it
// (the same pointer on every call). The toolkit keeps and writes into it until it is released, so
// values set at run time last until the next call (a toolkit reset). Not thread-safe: called by
// the toolkit's start-up and reset only.
DkConfigRecord* DkProfileFunction();

// Links the compiled-in dictionary entries into DK_DICT_CHAINS chains afresh (an entry goes to the
// chain of its tag modulo DK_DICT_CHAINS, in front of the entries before it) and returns the record.
// Not thread-safe, as above.
DK_Dict_Source* DkDictionaryFunction();

// The compiled-in dictionary entries, in array order; for checks of the tables.
std::size_t DictionaryEntryCount();
const DK_Dict_Entry* DictionaryEntries();

// The identity the suite announces on the network and in the meta group of its files: settings
// "Implementation Class UID" and "Implementation Version Name", with the suite's own values when
// they are not set.
const char* ImplementationClassUID();
const char* ImplementationVersionName();

}  // namespace korvia::objects
