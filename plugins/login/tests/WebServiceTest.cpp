// The web-service gatekeeper over the plug-in's own client: a login service that python3 serves
// on 127.0.0.1, over HTTPS with a certificate openssl makes here (trusted only through
// CURL_CA_BUNDLE) and over plain http.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "GateKeepers.h"
#include "WebService.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace korvia::login {
namespace {

namespace fs = std::filesystem;

// Answers the four operations under /svc/authentication.asmx/; a value in the address instead
// of the body is refused.
constexpr const char* kService = R"(import http.server, os, ssl, sys, urllib.parse
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get('Content-Length', 0))
        form = urllib.parse.parse_qs(self.rfile.read(length).decode(), keep_blank_values=True)
        get = lambda key: form.get(key, [''])[0]
        prefix = '/svc/authentication.asmx/'
        status, body = 404, 'no such operation'
        if '?' in self.path or not self.path.startswith(prefix):
            status, body = 400, 'bad address'
        else:
            operation = self.path[len(prefix):]
            if operation == 'Initialize':
                status, body = 200, ''
            elif operation == 'GetAuthenticationVisualizationServiceVersion':
                status, body = 200, '2.1.0.7'
            elif operation == 'AuthenticateUser':
                if get('user') == 'alice' and get('password') == 'Secret & 1=2':
                    status, body = 200, 'tok-77\n'
                elif get('user') == 'locked':
                    status, body = 500, 'account locked'
                else:
                    status, body = 403, ''
            elif operation == 'AuthenticateUserByToken':
                status, body = (200, '') if get('user') == 'alice' and get('token') == 'tok-77' else (403, '')
        data = body.encode()
        self.send_response(status)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
if sys.argv[1] == 'https':
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(sys.argv[2] + '.part', 'w') as out:
    out.write(str(server.server_address[1]))
os.rename(sys.argv[2] + '.part', sys.argv[2])
server.serve_forever()
)";

class LoginService {
public:
    LoginService(const fs::path& folder, bool secure) {
        const fs::path script = folder / "service.py", port = folder / (secure ? "https.port" : "http.port");
        std::ofstream(script) << kService;
        const std::string cert = (folder / "cert.pem").string(), key = (folder / "key.pem").string();
        peer_ = std::make_unique<test::Peer>(std::vector<std::string>{"python3", script.string(), secure ? "https" : "http",
                                                                      port.string(), cert, key});
        // The service writes its port once it listens.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(port) && std::chrono::steady_clock::now() < until && peer_->running())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (fs::exists(port)) {
            std::ifstream in(port);
            int number = 0;
            in >> number;
            address_ = std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(number) +
                       "/svc/authentication.asmx?wsdl";
        }
    }
    const std::string& Address() const { return address_; }

private:
    std::unique_ptr<test::Peer> peer_;
    std::string address_;
};

class WebServiceClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveTool("python3") || !test::HaveTool("openssl")) GTEST_SKIP() << "needs python3 and openssl";
        cert_ = root_.path() / "cert.pem";
        ASSERT_EQ(test::RunTool("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                (root_.path() / "key.pem").string() + "' -out '" + cert_.string() + "'"),
                  0);
        SetWebServiceMaker(nullptr);  // the plug-in's own client
    }
    test::TempRoot root_;
    fs::path cert_;
};

TEST_F(WebServiceClient, LogsInOverVerifiedHttpsAndOverHttpOnThisComputer) {
    test::ScopedEnv trusted("CURL_CA_BUNDLE", cert_.string());
    for (bool secure : {true, false}) {
        LoginService service(root_.path(), secure);
        ASSERT_FALSE(service.Address().empty()) << "the service did not start";
        CCaravelGateKeeper keeper("Web", service.Address());
        LoginToken token;
        ASSERT_TRUE(keeper.AuthenticateUser("alice", "Secret & 1=2", &token)) << service.Address();
        ASSERT_EQ(token.kind, kTokenText);
        EXPECT_STREQ(reinterpret_cast<const char*>(token.value), "tok-77");
        EXPECT_EQ(keeper.m_version[0], 2u);
        EXPECT_EQ(keeper.m_version[3], 7u);
        EXPECT_TRUE(keeper.AuthenticateUserByToken("alice", token));
        EXPECT_FALSE(keeper.AuthenticateUserByToken("bob", token));
        ClearToken(token);
        EXPECT_FALSE(keeper.AuthenticateUser("alice", "secret & 1=2", nullptr)) << "a refusal is a plain no";
        try {
            keeper.AuthenticateUser("locked", "x", nullptr);
            FAIL() << "a refusal with a reason is thrown";
        } catch (const KorviaException& e) {
            EXPECT_EQ(e.GetMessage(), "User authentication failed.");
            EXPECT_EQ(e.GetDetail(), "CCaravelGateKeeper::AuthenticateUser --> account locked");
        }
    }
}

TEST_F(WebServiceClient, AServerWhoseCertificateIsNotTrustedIsNotAsked) {
    test::ScopedEnv system("CURL_CA_BUNDLE");  // the system's authorities only
    LoginService service(root_.path(), true);
    ASSERT_FALSE(service.Address().empty());
    CCaravelGateKeeper keeper("Web", service.Address());
    try {
        keeper.AuthenticateUser("alice", "Secret & 1=2", nullptr);
        FAIL() << "a self-signed certificate is not taken";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage().rfind("Login server initialization failed.", 0), 0u) << e.GetMessage();
    }
}

TEST(LoginServiceAddress, HttpsEverywhereHttpOnlyToThisComputer) {
    struct Case {
        const char* address;
        const char* base;  // null: refused
        const char* reason;
    };
    const Case cases[] = {
        {"https://login.example/svc/authentication.asmx?wsdl", "https://login.example/svc/authentication.asmx", ""},
        {" HTTPS://login.example:8443/a.asmx/ ", "HTTPS://login.example:8443/a.asmx", ""},
        {"http://127.0.0.1:8080/a.asmx?wsdl", "http://127.0.0.1:8080/a.asmx", ""},
        {"http://localhost/a.asmx", "http://localhost/a.asmx", ""},
        {"http://[::1]:81/a.asmx", "http://[::1]:81/a.asmx", ""},
        {"http://login.example/a.asmx?wsdl", nullptr, "https"},
        {"http://127.0.0.1.login.example/a.asmx", nullptr, "https"},
        {"http://127.0.0.1@login.example/a.asmx", nullptr, "https"},
        {"C:\\svc\\authentication.asmx?wsdl", nullptr, "not a web address"},
        {"ftp://login.example/a", nullptr, "not a web address"},
        {"https:///a.asmx", nullptr, "not a web address"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<std::string> base = LoginServiceBase(c.address, error);
        if (c.base) {
            EXPECT_EQ(base.value_or("<refused: " + error + ">"), c.base) << c.address;
        } else {
            EXPECT_FALSE(base) << c.address;
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.address << ": " << error;
        }
    }
}

}  // namespace
}  // namespace korvia::login
