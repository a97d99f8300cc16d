// The hanging-protocol server's request handler on what a client sends: the first line is the
// operation, the second the calling user, the third the query parameters (name=value&...), the
// rest the body. The store works in a folder of the run's own.
#include "FuzzSupport.h"
#include "RequestSupport.h"
#include "SeedsStart.h"
#include "korvia/protocols/ProtocolStore.h"

namespace korvia::fuzz {

std::vector<Bytes> Seeds() {
    return TextSeeds(
        {"SaveProtocols\ndr smith\n\n<?xml version=\"1.0\"?><HangingProtocolList><HangingProtocol "
         "uid=\"1.2.3\" name=\"CT Chest\" creator=\"dr smith\"><Criteria modality=\"CT\"/></HangingProtocol>"
         "</HangingProtocolList>",
         "GetProtocolsByCriteria\ndr smith\n\n<Criteria><Modality>CT</Modality><User>dr smith</User></Criteria>",
         "AssociateUserWithProtocol\nadmin\nuser=dr smith&uid=1.2.3\n",
         "UpdateMRUProtocolByUser\ndr smith\nuser=dr smith&uid=../../x\n", "DeleteProtocolByUID\nadmin\nuid=1.2.3\n",
         "InsertProtocols\n\n\n<HangingProtocolList/>", "GetAliasTable\n\n\n",
         "GetHPVisualizationServiceVersion\n\n\n"});
}

}  // namespace korvia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvia::protocols;
    static ProtocolStore store(korvia::fuzz::StoreOptions<ProtocolStore::Options>("protocols"));
    std::string input(reinterpret_cast<const char*>(data), size);
    auto next = [&input] { return korvia::fuzz::TakeLine(input); };
    const std::string operation = next(), requester = next(), query = next();
    std::map<std::string, std::string> params;
    for (std::size_t at = 0; at <= query.size();) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(at, end - at);
        std::size_t equals = pair.find('=');
        if (!pair.empty()) params[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
        at = end + 1;
    }
    (void)store.Handle(operation, params, input, requester);
    return 0;
}
