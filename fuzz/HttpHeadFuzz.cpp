// The request head parser of the HTTP server that the hanging-protocol and profile servers run
// on: any text before the blank line, as the server hands it over.
#include "FuzzSupport.h"
#include "SeedsStart.h"
#include "korvia/platform/HttpServer.h"

namespace korvia::fuzz {

std::vector<Bytes> Seeds() {
    return TextSeeds(
        {"GET /protocols?user=dr%20smith&site=A+B HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n",
         "PUT /protocols/CT%2FChest HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\nContent-Type: text/xml\r\n"
         "Expect: 100-continue\r\n",
         "POST /profiles/user HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 3\r\nX-A: 1\r\nX-A: 2\r\n",
         "DELETE /profiles/site/default HTTP/1.1\r\nConnection: close\r\n",
         "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"});
}

}  // namespace korvia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvia::platform::HttpHead head =
        korvia::platform::ParseHttpHead(std::string(reinterpret_cast<const char*>(data), size));
    // what a handler reads of it
    (void)head.request.Param("user");
    (void)head.request.Header("content-type");
    return 0;
}
