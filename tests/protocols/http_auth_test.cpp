// Challenges as servers write them, the choice among them, and the Digest values they ask for.
#include "protocols/http_auth.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

namespace ipcam {
namespace {

// RFC 7616 section 3.9.1: one user, one challenge, answered with MD5 and with SHA-256.
constexpr std::string_view kRfcNonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
constexpr std::string_view kRfcCnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

DigestInput rfcExample(DigestAlgorithm algorithm, std::string_view nc = "00000001") {
  return {algorithm, "Mufasa", "http-auth@example.org", "Circle of Life", kRfcNonce, kRfcCnonce, nc,
          "auth",    "GET",    "/dir/index.html"};
}

TEST(DigestResponseTest, WorkedExamplesAndSessionVariants) {
  const struct {
    const char* name;
    DigestInput input;
    const char* response;
  } cases[] = {
      // The values printed in RFC 7616.
      {"MD5", rfcExample(DigestAlgorithm::Md5), "8ca523f5e9506fed4657c9700eebdbec"},
      {"SHA-256", rfcExample(DigestAlgorithm::Sha256),
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      // The -sess variants and the form without qop, computed apart from this code (Python's
      // hashlib): HA1 = H(H(user:realm:password):nonce:cnonce).
      {"MD5-sess", rfcExample(DigestAlgorithm::Md5Sess, "00000002"),
       "6914b51e16f9459d9abc967ad41c4599"},
      {"SHA-256-sess", rfcExample(DigestAlgorithm::Sha256Sess, "00000002"),
       "6bb0010aa4bdf46422a798c509ea32e256f27bd37de5cc3bdf8ed51e1d77d650"},
      {"MD5 without qop",
       {DigestAlgorithm::Md5, "Mufasa", "http-auth@example.org", "Circle of Life", kRfcNonce, "",
        "", "", "GET", "/dir/index.html"},
       "7b2cc3b30e75b4777ea31027084363fd"},
  };
  for (const auto& c : cases) EXPECT_EQ(digestResponse(c.input), c.response) << c.name;
}

TEST(AuthOfferTest, ChallengesInLinesAndLists) {
  const std::string answer =
      "HTTP/1.1 401 Unauthorized\r\n"
      "Server: relay\r\n"
      // Two challenges on one line; a quoted realm holding a comma and an escaped quote.
      "WWW-Authenticate: Digest realm=\"cams, \\\"north\\\"\", qop=\"auth,auth-int\", "
      "algorithm=MD5-sess, nonce=\"a,b\", opaque=\"op\\\\aque\", Basic realm=\"b\"\r\n"
      "www-authenticate: Newauth realm=\"x\", type=1, title=\"Login, please\"\r\n"
      "WWW-Authenticate:digest REALM=r2,NONCE=\"n2\",ALGORITHM=sha-256,Stale=TRUE,userhash=true\r\n"
      "\r\n";
  const std::vector<AuthOffer> offers = parseAuthOffers(answer);
  ASSERT_EQ(offers.size(), 4U);
  EXPECT_EQ(offers[0].kind, kAuthDigest);
  EXPECT_EQ(offers[0].realm, "cams, \"north\"");
  EXPECT_EQ(offers[0].nonce, "a,b");
  EXPECT_EQ(offers[0].opaque, "op\\aque");
  EXPECT_EQ(offers[0].qop, "auth,auth-int");
  EXPECT_EQ(offers[0].chosenQop(), "auth");
  EXPECT_EQ(offers[0].algorithm, DigestAlgorithm::Md5Sess);
  EXPECT_FALSE(offers[0].stale);
  EXPECT_EQ(offers[1].kind, kAuthBasic);
  EXPECT_EQ(offers[1].realm, "b");
  EXPECT_EQ(offers[2].kind, kAuthUnknown);
  EXPECT_EQ(offers[3].kind, kAuthDigest);
  EXPECT_EQ(offers[3].realm, "r2");
  EXPECT_EQ(offers[3].algorithm, DigestAlgorithm::Sha256);
  EXPECT_TRUE(offers[3].stale);
}

TEST(AuthOfferTest, StrongestUsableOfferIsChosen) {
  const struct {
    const char* lines;
    int kind;  // of the chosen offer, or kAuthUnknown for none
    const char* nonce;
  } cases[] = {
      {"Basic realm=\"a\"\r\nWWW-Authenticate: Digest realm=\"a\", nonce=\"md5\"", kAuthDigest,
       "md5"},
      {"Digest realm=\"a\", nonce=\"md5\", algorithm=MD5\r\n"
       "WWW-Authenticate: Digest realm=\"a\", nonce=\"sha\", algorithm=SHA-256",
       kAuthDigest, "sha"},
      {"Digest realm=\"a\", nonce=\"s\", algorithm=SHA-256-sess, Digest realm=\"a\", nonce=\"m\"",
       kAuthDigest, "s"},
      // What we cannot answer is passed over, not answered wrongly.
      {"Digest realm=\"a\", nonce=\"x\", algorithm=SHA-512-256, Basic realm=\"a\"", kAuthBasic, ""},
      {"Digest realm=\"a\", nonce=\"x\", qop=\"auth-int\"", kAuthUnknown, ""},
      {"Digest realm=\"a\"", kAuthUnknown, ""},
      {"Negotiate abc==", kAuthUnknown, ""},
      {"Basic realm=\"a\", Digest realm=\"a\", nonce=\"late\"", kAuthDigest, "late"},
  };
  for (const auto& c : cases) {
    const std::string answer =
        std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") + c.lines + "\r\n\r\n";
    const std::optional<AuthOffer> chosen = strongestOffer(parseAuthOffers(answer));
    ASSERT_EQ(chosen.has_value(), c.kind != kAuthUnknown) << c.lines;
    if (!chosen) continue;
    EXPECT_EQ(chosen->kind, c.kind) << c.lines;
    EXPECT_EQ(chosen->nonce, c.nonce) << c.lines;
  }
}

// The Authorization header's parameters, unquoted.
std::map<std::string, std::string> parameters(const std::string& header) {
  std::map<std::string, std::string> result;
  const std::regex parameter(R"re(([a-z]+)=("((?:[^"\\]|\\.)*)"|[^, ]+))re");
  for (auto it = std::sregex_iterator(header.begin(), header.end(), parameter);
       it != std::sregex_iterator(); ++it) {
    std::string value = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
    value = std::regex_replace(value, std::regex(R"(\\(.))"), "$1");
    result[(*it)[1].str()] = value;
  }
  return result;
}

TEST(HttpAuthenticatorTest, AnswersEveryChallengeParameter) {
  HttpAuthenticator auth;
  EXPECT_EQ(auth.header("GET", "/x", "u", "p"), "") << "nothing before a challenge";
  ASSERT_EQ(auth.onUnauthorized("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest "
                                "realm=\"r \\\"1\\\"\", nonce=\"n,1\", qop=\"auth-int, auth\", "
                                "algorithm=SHA-256-sess, opaque=\"o1\"\r\n\r\n"),
            HttpAuthenticator::Step::Retry);
  std::string previousCnonce;
  for (const char* nc : {"00000001", "00000002"}) {
    const std::string header = auth.header("GET", "/snapshot.cgi", "admin", "secret");
    ASSERT_TRUE(header.starts_with("\r\nAuthorization: Digest ")) << header;
    auto p = parameters(header);
    EXPECT_EQ(p["realm"], "r \"1\"");
    EXPECT_EQ(p["nonce"], "n,1");
    EXPECT_EQ(p["opaque"], "o1");
    EXPECT_EQ(p["algorithm"], "SHA-256-sess");
    EXPECT_EQ(p["qop"], "auth");
    EXPECT_NE(header.find("qop=auth,"), std::string::npos) << "a token, not quoted";
    EXPECT_EQ(p["nc"], nc);
    EXPECT_TRUE(std::regex_match(p["cnonce"], std::regex("[0-9a-f]{16}"))) << p["cnonce"];
    EXPECT_NE(p["cnonce"], previousCnonce);
    previousCnonce = p["cnonce"];
    EXPECT_EQ(p["response"],
              digestResponse({DigestAlgorithm::Sha256Sess, "admin", "r \"1\"", "secret", "n,1",
                              p["cnonce"], nc, "auth", "GET", "/snapshot.cgi"}));
  }
}

TEST(HttpAuthenticatorTest, StaleNonceIsRenewedButASecondRefusalIsFinal) {
  const std::string first =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"old\", "
      "qop=\"auth\", algorithm=MD5\r\n\r\n";
  const std::string stale =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"new\", "
      "qop=\"auth\", algorithm=MD5, stale=true\r\n\r\n";
  HttpAuthenticator auth;
  ASSERT_EQ(auth.onUnauthorized(first), HttpAuthenticator::Step::Retry);
  auth.header("GET", "/", "u", "p");
  auth.header("GET", "/", "u", "p");
  ASSERT_EQ(auth.onUnauthorized(stale), HttpAuthenticator::Step::Retry);
  auto p = parameters(auth.header("GET", "/", "u", "p"));
  EXPECT_EQ(p["nonce"], "new");
  EXPECT_EQ(p["nc"], "00000001") << "a fresh nonce counts from 1 again";
  // The same challenge without stale=true: the password is wrong.
  EXPECT_EQ(auth.onUnauthorized(first), HttpAuthenticator::Step::Refused);

  // A server that says "stale" for ever is refused in the end, not asked for ever.
  HttpAuthenticator looping;
  ASSERT_EQ(looping.onUnauthorized(first), HttpAuthenticator::Step::Retry);
  int retries = 0;
  while (looping.onUnauthorized(stale) == HttpAuthenticator::Step::Retry) ASSERT_LT(++retries, 10);
  EXPECT_EQ(retries, HttpAuthenticator::kStaleRenewals);
}

TEST(HttpAuthenticatorTest, BasicAndTheCamerasOwnForm) {
  HttpAuthenticator basic;
  basic.onUnauthorized("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n");
  EXPECT_EQ(basic.header("GET", "/", "Aladdin", "open sesame"),
            "\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(basic.header("GET", "/", "Aladdin", ""), "") << "no password, no credentials";

  // A camera's plain challenge keeps the quoted qop and nc it expects.
  HttpAuthenticator plain;
  plain.onUnauthorized(
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", "
      "nonce=\"abc\"\r\n\r\n");
  const std::string header = plain.header("GET", "/snapshot.cgi", "admin", "pw");
  const std::regex form(
      "\r\nAuthorization: Digest username=\"admin\", realm=\"cam\", nonce=\"abc\", "
      "uri=\"/snapshot.cgi\", qop=\"auth\", nc=\"00000001\", cnonce=\"[0-9a-f]{16}\", "
      "response=\"[0-9a-f]{32}\"");
  EXPECT_TRUE(std::regex_match(header, form)) << header;
}

}  // namespace
}  // namespace ipcam
