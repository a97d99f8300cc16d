// The profile server's request handler on what a client sends: the first line is the operation,
// the second the profile's user, the third the calling user, the rest the body. The store works in
// a folder of the run's own.
#include "FuzzSupport.h"
#include "RequestSupport.h"
#include "SeedsStart.h"
#include "korvia/viewer/prefs/ProfileServer.h"

namespace korvia::fuzz {

std::vector<Bytes> Seeds() {
    return TextSeeds({"SaveUserProfile\ndr smith\ndr smith\n<?xml version=\"1.0\" encoding=\"UTF-8\"?><UserProfile "
                      "user=\"dr smith\"><Settings><Setting name=\"Window\" value=\"40\\400\"/></Settings></UserProfile>",
                      "GetUserProfile\ndr smith\ndr smith\n", "GetUserProfile\nDefault\nnurse\n",
                      "GetLastUpdatedDate\n../etc\nadmin\n", "SaveUserProfile\nadmin\nadmin\n<UserProfile/>",
                      "GetProfileVisualizationServiceVersion\n\n\n", "Initialize\n\n\n"});
}

}  // namespace korvia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvia::viewer::prefs;
    static ProfileStore store(korvia::fuzz::StoreOptions<ProfileStore::Options>("profiles"));
    std::string input(reinterpret_cast<const char*>(data), size);
    auto next = [&input] { return korvia::fuzz::TakeLine(input); };
    const std::string operation = next(), user = next(), requester = next();
    (void)store.Handle(operation, user, input, requester);
    return 0;
}
