// The pure rules around the trip through the browser, and the default-browser user agent.

#include "identity/BrowserCallbackCorrelation.h"
#include "identity/BrowserLoginRedirect.h"
#include "identity/DefaultBrowserUserAgent.h"
#include "identity/ParsedURL.h"
#include "support/ManualMainLoop.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

constexpr const char* native = "com.zadovuzuzo.recorder://auth/callback";

std::optional<std::string> redirectFor(const char* configured) {
    return browserLoginRedirect(std::string(configured), native);
}

} // namespace

TEST(BrowserLoginRedirect, AcceptsHttpsAnywhereAndHttpOnlyOnLocalhost) {
    EXPECT_EQ(browserLoginRedirect(std::nullopt, native), native);

    for (const char* accepted :
         {"https://app.quorvel.test/auth/desktop/callback",
          "https://app.quorvel.test:8443/auth/desktop/callback",
          "https://127.0.0.1/auth/desktop/callback", "http://localhost/auth/desktop/callback",
          "http://localhost:53682/auth/desktop/callback"}) {
        EXPECT_EQ(redirectFor(accepted), accepted) << accepted;
    }
    for (const char* refused : {
             "http://127.0.0.1/auth/desktop/callback",        // loopback number, not localhost
             "http://[::1]:8080/auth/desktop/callback",       // likewise
             "http://app.quorvel.test/auth/desktop/callback", // plain http elsewhere
             "http://LOCALHOST/auth/desktop/callback",        // host compared as written
             "HTTPS://app.quorvel.test/auth/desktop/callback",
             "Https://app.quorvel.test/auth/desktop/callback",
             "https://app.quorvel.test/auth/desktop/callback/",
             "https://app.quorvel.test/auth/desktop/Callback",
             "https://app.quorvel.test/auth/desktop/callback?x=1",
             "https://app.quorvel.test/auth/desktop/callback?",
             "https://app.quorvel.test/auth/desktop/callback#x",
             "https://app.quorvel.test/auth/desktop/callback#",
             "https://user@app.quorvel.test/auth/desktop/callback",
             "https://user:secret@app.quorvel.test/auth/desktop/callback",
             "https://@app.quorvel.test/auth/desktop/callback",
             "https:///auth/desktop/callback", // no host
             "https:/auth/desktop/callback",
             "/auth/desktop/callback",
             "ftp://app.quorvel.test/auth/desktop/callback",
             "com.zadovuzuzo.recorder://auth/desktop/callback",
             "https://app quorvel.test/auth/desktop/callback", // not a URL
             "",
         }) {
        EXPECT_EQ(redirectFor(refused), std::nullopt) << refused;
    }
}

TEST(IsIdentityCallback, IgnoresCaseInSchemeAndHostButNotInThePath) {
    EXPECT_TRUE(isIdentityCallback(native, native));
    EXPECT_TRUE(
        isIdentityCallback("COM.Zadovuzuzo.Recorder://AUTH/callback?code=1&state=2", native));
    // Port, user, query and fragment are not compared.
    EXPECT_TRUE(
        isIdentityCallback("com.zadovuzuzo.recorder://me@auth:99/callback#state=x", native));
    EXPECT_FALSE(isIdentityCallback("com.zadovuzuzo.recorder://auth/Callback", native));
    EXPECT_FALSE(isIdentityCallback("com.zadovuzuzo.recorder://auth/callback/", native));
    EXPECT_FALSE(isIdentityCallback("com.zadovuzuzo.recorder://auth/logout", native));
    EXPECT_FALSE(isIdentityCallback("com.zadovuzuzo.recorder://other/callback", native));
    EXPECT_FALSE(isIdentityCallback("com.zadovuzuzo.recorder:/callback", native));
    EXPECT_FALSE(isIdentityCallback("https://auth/callback", native));
    EXPECT_FALSE(isIdentityCallback("/callback", native));
    EXPECT_FALSE(isIdentityCallback("not a url", native));
    // Both without scheme and host: only the paths count.
    EXPECT_TRUE(isIdentityCallback("/callback?state=1", "/callback"));
    EXPECT_TRUE(isIdentityCallback("mailto:a", "MAILTO:a"));
}

TEST(BrowserCallbackCorrelation, ReadsOneNonEmptyStateFromTheQueryElseTheFragment) {
    using C = BrowserCallbackCorrelation;
    EXPECT_EQ(C::state("x://h/p?state=abc"), "abc");
    EXPECT_EQ(C::state("x://h/p#code=1&state=abc"), "abc");
    EXPECT_EQ(C::state("x://h/p?code=1#state=abc"), "abc");      // no state item in the query
    EXPECT_EQ(C::state("x://h/p?state=q#state=f"), "q");         // the query's wins
    EXPECT_EQ(C::state("x://h/p?state=a%20b%2Bc+d"), "a b+c+d"); // "+" is not a space here
    EXPECT_EQ(C::state("x://h/p#state=%E2%9C%93"), "\xE2\x9C\x93");

    EXPECT_EQ(C::state("x://h/p?state=abc&state=abc"), std::nullopt); // twice
    EXPECT_EQ(C::state("x://h/p#state=a&state=b"), std::nullopt);
    EXPECT_EQ(C::state("x://h/p?state="), std::nullopt);           // empty
    EXPECT_EQ(C::state("x://h/p?state"), std::nullopt);            // no value
    EXPECT_EQ(C::state("x://h/p?state=#state=abc"), std::nullopt); // an empty query state counts
    EXPECT_EQ(C::state("x://h/p?State=abc"), std::nullopt);
    EXPECT_EQ(C::state("x://h/p"), std::nullopt);
    EXPECT_EQ(C::state("x://h/p?#"), std::nullopt);
    EXPECT_EQ(C::state("x://h/p?state=%FF"), std::nullopt); // not UTF-8
    EXPECT_EQ(C::state("x://h/p?state=a b"), std::nullopt); // not a URL
}

TEST(ParsedURL, KeepsPresentButEmptyPartsApartFromAbsentOnes) {
    auto url = ParsedURL::parse("https://u:p@host:8/a/b?#");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "host");
    EXPECT_TRUE(url->hasUserInfo);
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, "");
    EXPECT_EQ(url->fragment, "");
    auto relative = ParsedURL::parse("");
    ASSERT_TRUE(relative);
    EXPECT_FALSE(relative->scheme || relative->host || relative->query || relative->fragment);
    EXPECT_EQ(queryItems(""), std::vector<URLQueryItem>{});
    EXPECT_EQ(queryItems("a&=b&c=%41=x"),
              (std::vector<URLQueryItem>{{"a", std::nullopt}, {"", "b"}, {"c", "A=x"}}));
}

namespace {

using Result = idp::WebAuthUserAgentResult;

struct AgentFixture {
    AgentFixture() { MainLoop::setShared(loop); }
    ~AgentFixture() { MainLoop::setShared(nullptr); }

    std::shared_ptr<idp::WebAuthUserAgent> make(bool opens) {
        auto provider = defaultBrowserProvider(
            [this, opens](const std::string& url) {
                EXPECT_TRUE(loop->isMainThread());
                opened.push_back(url);
                return opens;
            },
            loop);
        return provider("https://tenant.example/authorize?state=s",
                        [this](Result result) { results.push_back(std::move(result)); });
    }

    std::shared_ptr<test::ManualMainLoop> loop = std::make_shared<test::ManualMainLoop>();
    std::vector<std::string> opened;
    std::vector<Result> results;
};

} // namespace

TEST(DefaultBrowserUserAgent, OpensOnTheMainThreadLaterAndCompletesOnce) {
    AgentFixture f;
    auto agent = f.make(true);
    EXPECT_EQ(std::dynamic_pointer_cast<DefaultBrowserUserAgent>(agent)->description(),
              "default browser");
    agent->start();
    EXPECT_TRUE(f.opened.empty()); // start returns at once
    f.loop->drain();
    EXPECT_EQ(f.opened, std::vector<std::string>{"https://tenant.example/authorize?state=s"});
    EXPECT_TRUE(f.results.empty()); // the flow now waits for the callback URL

    agent->finish(Result(unexpected(idp::WebAuthError(idp::WebAuthError::Kind::userCancelled))));
    agent->finish(Result());
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(f.results[0].error().kind(), idp::WebAuthError::Kind::userCancelled);
}

TEST(DefaultBrowserUserAgent, ABrowserThatDoesNotOpenFailsTheFlowOnce) {
    AgentFixture f;
    auto agent = f.make(false);
    agent->start();
    f.loop->drain();
    ASSERT_EQ(f.results.size(), 1u);
    ASSERT_FALSE(f.results[0]);
    EXPECT_EQ(f.results[0].error().kind(), idp::WebAuthError::Kind::other);
    EXPECT_EQ(f.results[0].error().cause(), nullptr);
    agent->finish(Result()); // too late
    EXPECT_EQ(f.results.size(), 1u);
}
