// The gatekeepers: local accounts through the test PAM service (pamtester asked the same),
// tokens that only this process could have issued, the web-service gatekeeper over a fake
// service, and the plug-in module's entry.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "GateKeepers.h"
#include "LoginFactory.h"
#include "korvia/test/PamAccounts.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/Tools.h"

namespace korvia::login {
namespace {

struct PamCase {
    const char* user;
    const char* password;
    bool accepted;
};

const PamCase kPamCases[] = {
    {"alice", "Secret-1", true},  {"bob", "hunter2", true},     {"alice", "secret-1", false},
    {"alice", "", false},         {"alice", "hunter2", false},  {"mallory", "Secret-1", false},
    {"carol", "elsewhere", false},  // an account of another service
};

TEST(LocalAccounts, PamDecidesAndPamtesterAgrees) {
    CDomainGateKeeper local(ComputerName() + " (this computer)", ComputerName());
    const bool pamtester = test::HaveTool("pamtester");
    for (const PamCase& c : kPamCases) {
        EXPECT_EQ(local.AuthenticateUser(c.user, c.password, nullptr), c.accepted) << c.user << "/" << c.password;
        if (!pamtester || !*c.password) continue;
        // pamtester alone gets pam_wrapper (not the shell before it), started while no other
        // preloaded program of the run starts
        std::string command = std::string("printf '%s\\n' '") + c.password + "' | LD_PRELOAD=" +
                              test::PamAccounts::Wrapper().string() + " pamtester korvia " + c.user +
                              " authenticate acct_mgmt";
        test::PamAccounts::WrapperStart alone;
        test::ScopedEnv plain("LD_PRELOAD");
        EXPECT_EQ(test::RunTool(command) == 0, c.accepted) << command;
    }
    EXPECT_FALSE(local.AuthenticateUser("", "Secret-1", nullptr));
}

TEST(LocalAccounts, AnotherDomainAsksForTheQualifiedAccount) {
    // The test service knows no "alice@EXAMPLE"; the same name in other letter case is
    // another domain, not this computer.
    CDomainGateKeeper domain("Example", "EXAMPLE");
    EXPECT_FALSE(domain.AuthenticateUser("alice", "Secret-1", nullptr));
    std::string upper = ComputerName();
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (upper != ComputerName()) {
        EXPECT_FALSE(CDomainGateKeeper("x", upper).AuthenticateUser("alice", "Secret-1", nullptr));
    }
}

TEST(LocalAccounts, OnlyAnIssuedTokenOfTheSameUserAndDomainLogsIn) {
    CDomainGateKeeper local("here", ComputerName());
    LoginToken token;
    ASSERT_TRUE(local.AuthenticateUser("alice", "Secret-1", &token));
    EXPECT_EQ(token.kind, kTokenLocalAccount);
    EXPECT_NE(token.value, 0u);
    EXPECT_TRUE(local.AuthenticateUserByToken("alice", token));
    EXPECT_TRUE(local.AuthenticateUserByToken("ALICE", token));
    EXPECT_FALSE(local.AuthenticateUserByToken("bob", token)) << "a token names its user";
    EXPECT_FALSE(CDomainGateKeeper("other", "EXAMPLE").AuthenticateUserByToken("alice", token));
    EXPECT_FALSE(local.AuthenticateUserByToken("alice", LoginToken{kTokenLocalAccount, 12345}))
        << "a made-up value is no token";
    EXPECT_FALSE(local.AuthenticateUserByToken("alice", LoginToken{kTokenLocalAccount, 0}));
    LoginToken text = CopyToken(LoginToken{kTokenText, reinterpret_cast<std::uintptr_t>("abc")});
    EXPECT_FALSE(local.AuthenticateUserByToken("alice", text));
    ClearToken(text);
    LoginToken refused;
    EXPECT_FALSE(local.AuthenticateUser("alice", "wrong", &refused));
    EXPECT_EQ(refused.kind, 0u) << "a refusal hands out nothing";
}

TEST(BaseGateKeeper, RefusesEverything) {
    CSignOnFactory factory;
    CGateKeeper* keeper = factory.CreateGateKeeper("none");
    LoginToken token{kTokenLocalAccount, 1};
    EXPECT_FALSE(factory.AuthenticateUser(keeper, "alice", "Secret-1", &token));
    EXPECT_FALSE(factory.AuthenticateUserByToken(keeper, "alice", token));
    EXPECT_FALSE(factory.AuthenticateUser(nullptr, "alice", "Secret-1", nullptr));
    CGateKeeper* clone = factory.CloneGateKeeper(keeper);
    EXPECT_EQ(clone->m_name, "none");
    EXPECT_EQ(factory.CloneGateKeeper(nullptr), nullptr);
    factory.DestroyGateKeeper(clone);
    factory.DestroyGateKeeper(keeper);
    factory.DestroyGateKeeper(nullptr);
}

TEST(Tokens, CopiesOwnTheirStringsAndClearingEmpties) {
    const char* text = "token-text";
    LoginToken copy = CopyToken(LoginToken{kTokenText, reinterpret_cast<std::uintptr_t>(text)});
    ASSERT_NE(copy.value, reinterpret_cast<std::uintptr_t>(text));
    EXPECT_STREQ(reinterpret_cast<const char*>(copy.value), text);
    LoginToken wide = CopyToken(LoginToken{kTokenWideText, reinterpret_cast<std::uintptr_t>(u"wide")});
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide.value)), u"wide");
    EXPECT_EQ(CopyToken(LoginToken{kTokenText, 0}).value, 0u);
    EXPECT_EQ(CopyToken(LoginToken{7, 42}).value, 42u);
    ClearToken(copy);
    ClearToken(wide);
    EXPECT_EQ(copy.kind, 0u);
    EXPECT_EQ(copy.value, 0u);
}

// A login web service the test scripts.
struct FakeService : LoginWebService {
    static inline int calls = 0;
    static inline bool offersVersion = true;
    static inline std::string token = "tok-1";
    static inline std::string error;
    bool Initialize(const std::string&, std::string&, bool& result) override { return result = true; }
    bool AuthenticateUser(const std::string& user, const std::string& password, std::string& out, std::string& why,
                          bool& result) override {
        ++calls;
        result = user == "alice" && password == "pw";
        out = result ? token : "";
        why = result ? "" : error;
        return true;
    }
    bool AuthenticateUserByToken(const std::string&, const std::string& text, std::string&, bool& result) override {
        ++calls;
        result = text == token;
        return true;
    }
    bool GetVersion(std::uint32_t (&version)[4], std::string&, bool& result) override {
        version[0] = 3;
        return result = offersVersion;
    }
};
std::shared_ptr<LoginWebService> MakeFake() { return std::make_shared<FakeService>(); }

class WebService : public ::testing::Test {
protected:
    void SetUp() override {
        SetWebServiceMaker(&MakeFake);
        FakeService::calls = 0;
        FakeService::offersVersion = true;
        FakeService::token = "tok-1";
        FakeService::error.clear();
    }
    void TearDown() override { SetWebServiceMaker(nullptr); }
};

TEST_F(WebService, PasswordGivesATextTokenThatLogsInAgain) {
    CCaravelGateKeeper keeper("Web", "http://127.0.0.1/authentication.asmx?wsdl");
    LoginToken token;
    ASSERT_TRUE(keeper.AuthenticateUser("alice", "pw", &token));
    ASSERT_EQ(token.kind, kTokenText);
    EXPECT_STREQ(reinterpret_cast<const char*>(token.value), "tok-1");
    EXPECT_EQ(keeper.m_version[0], 3u);
    EXPECT_TRUE(keeper.AuthenticateUserByToken("alice", token));
    EXPECT_TRUE(keeper.AuthenticateUser("alice", "pw", nullptr)) << "no token wanted";
    ClearToken(token);
    EXPECT_FALSE(keeper.AuthenticateUser("alice", "bad", nullptr));
}

TEST_F(WebService, RefusesWhatItCannotTrust) {
    CCaravelGateKeeper keeper("Web", "addr");
    EXPECT_FALSE(keeper.AuthenticateUserByToken("alice", LoginToken{kTokenLocalAccount, 99}));
    EXPECT_EQ(FakeService::calls, 0) << "a local-account token never reaches the service";
    FakeService::token.clear();
    EXPECT_FALSE(keeper.AuthenticateUser("alice", "pw", nullptr)) << "yes without a token is no";
    FakeService::error = "account locked";
    try {
        keeper.AuthenticateUser("alice", "bad", nullptr);
        FAIL() << "an explained refusal is thrown";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "User authentication failed.");
        EXPECT_EQ(e.GetDetail(), "CCaravelGateKeeper::AuthenticateUser --> account locked");
    }
}

TEST_F(WebService, ConnectingFailuresAreThrownEveryTime) {
    FakeService::offersVersion = false;
    CCaravelGateKeeper keeper("Web", "addr");
    for (int i = 0; i < 2; ++i) {
        try {
            keeper.AuthenticateUser("alice", "pw", nullptr);
            FAIL();
        } catch (const KorviaException& e) {
            EXPECT_EQ(e.GetMessage(), "Failed to get the Authentication Visualization Services version.");
        }
    }
    SetWebServiceMaker([]() -> std::shared_ptr<LoginWebService> { return nullptr; });
    try {
        CCaravelGateKeeper("Web", "addr").AuthenticateUser("alice", "pw", nullptr);
        FAIL();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Login server initialization failed.");
    }
}

TEST(Module, ExportsTheLoginFactory) {
    const char* path = std::getenv("SIGNON_MODULE");
    ASSERT_NE(path, nullptr);
    void* module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto create = reinterpret_cast<CreateObjectFactoryFunction>(::dlsym(module, kCreateObjectFactoryExport));
    ASSERT_NE(create, nullptr);
    EXPECT_NE(::dlsym(module, kSetWebServiceMakerExport), nullptr);
    CObjectFactory* factory = create();
    auto* login = dynamic_cast<CLoginObjectFactory*>(factory);
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->GetIdentifier(), kSignOnIdentifier);
    CGateKeeper* local = login->CreateDomainGateKeeper("here", ComputerName());
    EXPECT_TRUE(login->AuthenticateUser(local, "alice", "Secret-1", nullptr));
    login->DestroyGateKeeper(local);
    delete factory;
    ::dlclose(module);
}

}  // namespace
}  // namespace korvia::login
