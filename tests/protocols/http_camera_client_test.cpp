// The HTTP camera client against a scripted server on 127.0.0.1, and its MD5 and Base64.
#include "protocols/http_camera_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/stream_context.h"
#include "platform/base64.h"
#include "platform/md5.h"
#include "protocols/scripted_http_server.h"
#include "support/loopback_peers.h"
#include "support/split_receive.h"
#include "tools/camsim/server.h"
#include "tools/camsim/test_media.h"

namespace ipcam {
namespace {

using testing::answerWith;
using testing::ScriptedServer;
using testing::streamPart;
using testing::streamWith;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64(std::string_view input, bool decode) {
  std::vector<std::uint8_t> output(64, 0xff);
  const int length = Base64Code(bytesOf(input), decode, output);
  if (length < 0) return "error " + std::to_string(length);
  EXPECT_EQ(output[static_cast<std::size_t>(length)], 0) << "not NUL-terminated";
  return {reinterpret_cast<const char*>(output.data()), static_cast<std::size_t>(length)};
}

TEST(Md5Test, Rfc1321Vectors) {
  const struct {
    std::string_view input;
    std::string_view digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Md5::hexOf(c.input), c.digest) << c.input;
    // Fed in uneven pieces across the 64-byte blocks, the digest must not change.
    Md5 md5;
    for (std::size_t at = 0; at < c.input.size(); at += 7) md5.update(c.input.substr(at, 7));
    EXPECT_EQ(Md5::hex(md5.final()), c.digest) << c.input;
  }
}

TEST(Base64Test, Rfc4648VectorsBothWays) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(base64(plain, false), coded);
    EXPECT_EQ(base64(coded, true), plain);
  }
}

TEST(Base64Test, RefusesWhatItCannotCode) {
  std::array<std::uint8_t, 4> small{};
  const struct {
    std::string_view input;
    bool decode;
    std::span<std::uint8_t> output;
    int result;
  } cases[] = {
      {"", false, small, kBase64MissingInput},    {"foob", false, small, kBase64NoRoom},  // needs 8
      {"Zm9vYmFy", true, small, kBase64NoRoom},                                           // gives 6
      {"Zm9", true, small, kBase64NoRoom},         // not a multiple of 4
      {"Zm!v", true, small, kBase64BadCharacter},  //
      {"Z=9v", true, small, kBase64BadCharacter},  // fill inside a group
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Code(bytesOf(c.input), c.decode, c.output), c.result) << c.input;
  }
  EXPECT_EQ(Base64Code(bytesOf("foo"), false, std::span<std::uint8_t>()), kBase64MissingInput);
  // Exactly the room for the text: no NUL, but no failure either.
  EXPECT_EQ(Base64Code(bytesOf("foo"), false, small), 4);
}

TEST(AuthorizationHeaderTest, BasicAndDigestWithoutQop) {
  std::array<char, kAuthorizationHeaderCapacity> out{};
  ASSERT_GT(
      BuildAuthorizationHeader("", "", "Aladdin", "open sesame", "GET", "/", "", out, kAuthBasic),
      0);
  EXPECT_STREQ(out.data(), "\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  const int length = BuildAuthorizationHeader("cam", "n1", "admin", "pw", "GET", "/snapshot.cgi",
                                              "", out, kAuthDigest);
  const std::string response =
      Md5::hexOf(Md5::hexOf("admin:cam:pw") + ":n1:" + Md5::hexOf("GET:/snapshot.cgi"));
  const std::string expected =
      "\r\nAuthorization: Digest username=\"admin\", realm=\"cam\", nonce=\"n1\", "
      "uri=\"/snapshot.cgi\", response=\"" +
      response + "\"";
  EXPECT_EQ(std::string(out.data()), expected);
  EXPECT_EQ(length, static_cast<int>(expected.size()));
}

TEST(AuthorizationHeaderTest, MissingInputGivesNoHeader) {
  std::array<char, kAuthorizationHeaderCapacity> out{};
  std::array<char, 20> tiny{};
  const struct {
    std::string_view realm, nonce, user, password;
    std::span<char> output;
    int kind, result;
  } cases[] = {
      {"r", "n", "", "pw", out, kAuthBasic, -1},
      {"r", "n", "admin", "", out, kAuthDigest, -1},
      {"", "n", "admin", "pw", out, kAuthDigest, -1},
      {"r", "", "admin", "pw", out, kAuthDigest, -1},
      {"r", "n", "admin", "pw", out, kAuthUnknown, -1},
      {"r", "n", "admin", "pw", out, kAuthNotChallenged, -1},
      {"r", "n", "admin", "pw", tiny, kAuthBasic, -2},
  };
  for (const auto& c : cases) {
    out.fill('x');
    EXPECT_EQ(BuildAuthorizationHeader(c.realm, c.nonce, c.user, c.password, "GET", "/", "",
                                       c.output, c.kind),
              c.result)
        << c.kind << " " << c.user << "/" << c.password;
    EXPECT_EQ(c.output[0], '\0');
  }
}

TEST(ChallengeTest, ValuesAreCutAndDigestWinsOverBasic) {
  AuthChallenge challenge;
  challenge.qop = "kept";
  const std::string longRealm(kAuthTextLimit + 100, 'r');
  parseChallenge("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"" + longRealm +
                     "\", nonce=\"xyz\"\r\nWWW-Authenticate: Basic realm=\"other\"\r\n\r\n",
                 challenge);
  EXPECT_EQ(challenge.kind, kAuthDigest);
  EXPECT_EQ(challenge.realm, std::string(kAuthTextLimit, 'r'));
  EXPECT_EQ(challenge.nonce, "xyz");
  EXPECT_EQ(challenge.qop, "kept");
}

// One client and one request for the video channel of a scripted server.
class CameraClientTest : public ::testing::Test {
 protected:
  void useServer(const ScriptedServer& server) {
    request_.host = "127.0.0.1";
    request_.port = server.port();
    request_.timeoutMs = 10000;
    request_.user = "admin";
    request_.password = "secret";
    request_.receiveBuffer = buffer_;
  }
  int run(std::uint8_t command, std::uint8_t channel = CameraHttpRequest::kVideo) {
    request_.command = command;
    request_.channel = channel;
    return RunHttpRequest(&request_, client_);
  }
  int open(std::uint8_t channel = CameraHttpRequest::kVideo) {
    return run(CameraHttpRequest::kOpen, channel);
  }
  std::string received() const {
    return {reinterpret_cast<const char*>(buffer_.data()), request_.receivedLength};
  }

  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(1'000'000);
  CameraHttpClient client_;
  CameraHttpRequest request_;
};

TEST_F(CameraClientTest, OpenSendsTheBareRequestLine) {
  ScriptedServer server({streamWith("")});
  useServer(server);
  EXPECT_EQ(open(), 0);
  EXPECT_EQ(request_.connected, 1);
  EXPECT_EQ(request_.command, CameraHttpRequest::kOpen);
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0], "GET /snapshot.cgi HTTP/1.1\r\n\r\n");
  EXPECT_EQ(run(CameraHttpRequest::kClose), 0);
  EXPECT_EQ(request_.connected, 0);
  EXPECT_EQ(client_.sockets[0].get(), -1);
}

TEST_F(CameraClientTest, DigestChallengeWithQopIsAnsweredOnANewConnection) {
  ScriptedServer server({answerWith("HTTP/1.1 401 Unauthorized\r\n"
                                    "WWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", "
                                    "nonce=\"dcd98b7102dd2f0e\"\r\n\r\n"),
                         streamWith("")});
  useServer(server);
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(server.acceptTimes().size(), 2U);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0], "GET /snapshot.cgi HTTP/1.1\r\n\r\n");

  const std::regex digest(
      "GET /snapshot\\.cgi HTTP/1\\.1\r\nAuthorization: Digest username=\"admin\", "
      "realm=\"cam\", nonce=\"dcd98b7102dd2f0e\", uri=\"/snapshot\\.cgi\", qop=\"auth\", "
      "nc=\"([0-9a-f]{8})\", cnonce=\"([0-9a-f]{16})\", response=\"([0-9a-f]{32})\"\r\n\r\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(requests[1], match, digest)) << requests[1];
  const std::string ha1 = Md5::hexOf("admin:cam:secret");
  const std::string ha2 = Md5::hexOf("GET:/snapshot.cgi");
  EXPECT_EQ(match[3].str(), Md5::hexOf(ha1 + ":dcd98b7102dd2f0e:" + match[1].str() + ":" +
                                       match[2].str() + ":auth:" + ha2));
}

TEST_F(CameraClientTest, ChallengeSchemeDecidesTheCredentials) {
  const struct {
    const char* challenge;
    const char* expected;  // the second request's header line, or "" for none
  } cases[] = {
      {"WWW-Authenticate: Basic realm=\"cam\"\r\nWWW-Authenticate: Digest realm=\"cam\", "
       "nonce=\"n\"\r\n",
       "Authorization: Digest username=\"admin\""},
      {"WWW-Authenticate: Basic realm=\"cam\"\r\n", "Authorization: Basic YWRtaW46c2VjcmV0\r\n"},
      {"", ""},
      // Header names and scheme names are matched without regard to case.
      {"www-authenticate: basic realm=\"cam\"\r\n", "Authorization: Basic YWRtaW46c2VjcmV0\r\n"},
      {"WWW-AUTHENTICATE:DIGEST REALM=\"cam\", Nonce=\"n\"\r\n",
       "Authorization: Digest username=\"admin\", realm=\"cam\", nonce=\"n\""},
      // Only a WWW-Authenticate line names the scheme.
      {"X-Note: Digest realm=\"cam\", nonce=\"n\"\r\n", ""},
  };
  for (const auto& c : cases) {
    const std::string challenge = std::string("HTTP/1.1 401 Unauthorized\r\n") + c.challenge;
    ScriptedServer server({answerWith(challenge + "\r\n"), answerWith(challenge + "\r\n")});
    useServer(server);
    EXPECT_EQ(open(), -1017) << c.challenge;
    EXPECT_EQ(request_.httpStatus, 401);
    EXPECT_EQ(request_.connected, 0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U) << c.challenge;
    if (*c.expected == '\0') {
      EXPECT_EQ(requests[1], "GET /snapshot.cgi HTTP/1.1\r\n\r\n");
    } else {
      EXPECT_NE(requests[1].find(c.expected), std::string::npos) << requests[1];
    }
  }
}

TEST_F(CameraClientTest, FailedOpenTellsWhyAndClosesTheSocket) {
  const struct {
    std::string answer;
    int result;
    int httpStatus;
  } cases[] = {
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n", -1017, 0},
      {"HTTP/1.1 404 Not Found\r\n\r\n", -1017, 404},
      {"HTTP/1.1 406 Not Acceptable\r\n\r\n", -1017, 406},
      {"HTTP/1.1 200 OK\r\nX-Pad: " + std::string(5000, 'x') + "\r\n\r\n", -1016, 0},
      {"HTTP/1.1 200 OK\r\n", -1014, 0},  // the camera hangs up mid-header
  };
  for (const auto& c : cases) {
    ScriptedServer server({answerWith(c.answer)});
    useServer(server);
    request_.httpStatus = 123;
    EXPECT_EQ(open(), c.result) << c.answer.substr(0, 40);
    EXPECT_EQ(request_.httpStatus, c.httpStatus) << c.answer.substr(0, 40);
    EXPECT_EQ(request_.command, CameraHttpRequest::kOpen);
    EXPECT_EQ(request_.connected, 0);
    EXPECT_EQ(client_.sockets[0].get(), -1);
  }
}

TEST_F(CameraClientTest, ConnectFailuresAndOutOfRangeRequests) {
  ScriptedServer server({});
  useServer(server);
  server.stop();  // nothing listens on the port any more
  EXPECT_EQ(open(), -1004);
  request_.host = "";
  EXPECT_EQ(open(), -1001);
  EXPECT_EQ(run(CameraHttpRequest::kTransfer), -2001);
  EXPECT_EQ(run(CameraHttpRequest::kOpen, CameraHttpRequest::kDocument), -2);
  EXPECT_EQ(run(CameraHttpRequest::kTransfer, 4), -2);
  EXPECT_EQ(run(9), 0);
}

TEST_F(CameraClientTest, PicturesAreReadPartByPart) {
  const std::string first(3000, 'A');
  ScriptedServer server({streamWith(streamPart(first, "Motion-Event: 1\r\n") + streamPart("BB") +
                                    "--myboundary\r\nContent-Length: 3\r\n\r\nCC")});
  useServer(server);
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(run(CameraHttpRequest::kTransfer), 0);
  EXPECT_EQ(received(), first);
  EXPECT_EQ(request_.motionEvent, 1);
  EXPECT_EQ(run(CameraHttpRequest::kTransfer), 0);
  EXPECT_EQ(received(), "BB");
  EXPECT_EQ(request_.motionEvent, 0);
  // The camera stops in the middle of a picture: the read fails, the socket stays.
  server.stop();
  EXPECT_EQ(run(CameraHttpRequest::kTransfer), -2024);
  EXPECT_EQ(request_.connected, 1);
}

TEST_F(CameraClientTest, BadPartHeadersFailTheRead) {
  const struct {
    std::string part;
    int result;
    int httpStatus;
  } cases[] = {
      {"Content-Type: image/jpeg\r\nContent-Length: 0\r\n\r\n", -2020, 0},
      {"Content-Length: 1000001\r\n\r\n", -2020, 0},
      {"Content-Length: 99999999999999999999\r\n\r\n", -2020, 0},
      {"Content-Length: -5\r\n\r\n", -2020, 0},
      {"Content-Length: many\r\n\r\n", -2020, 0},
      {"X-CurrentUsers: Too many users\r\nContent-Length: 10\r\n\r\n", -2020, 406},
      {"Content-Type: image/jpeg\r\n\r\n", -2017, 0},
      {"X-Pad: " + std::string(1100, 'x') + "\r\nContent-Length: 1\r\n\r\n", -2016, 0},
  };
  for (const auto& c : cases) {
    // Without a declared boundary a part must say its length.
    ScriptedServer server({streamWith(c.part, testing::kStreamOkWithoutBoundary)});
    useServer(server);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(run(CameraHttpRequest::kTransfer), c.result) << c.part.substr(0, 60);
    EXPECT_EQ(request_.httpStatus, c.httpStatus) << c.part.substr(0, 60);
  }
}

// Header names as HTTP defines them: without regard to case, the value after optional white
// space; the values keep their own matching.
TEST_F(CameraClientTest, PartHeaderNamesInAnyCase) {
  const struct {
    const char* headers;
    int result;
    int motionEvent;
    int httpStatus;
  } cases[] = {
      {"Content-Length: 5\r\n", 0, 0, 0},
      {"content-length: 5\r\n", 0, 0, 0},
      {"Content-type: image/jpeg\r\nContent-length: 5\r\n", 0, 0, 0},  // FFmpeg's mpjpeg
      {"CONTENT-LENGTH:5\r\n", 0, 0, 0},
      {"Content-Length:\t5 \r\n", 0, 0, 0},
      {"motion-event: 1\r\nContent-Length: 5\r\n", 0, 1, 0},
      {"MOTION-EVENT:1\r\ncontent-length: 5\r\n", 0, 1, 0},
      {"Motion-Event: 0\r\nContent-Length: 5\r\n", 0, 0, 0},
      {"X-Motion-Event: 1\r\nContent-Length: 5\r\n", 0, 0, 0},
      {"x-currentusers: Too many users\r\nContent-Length: 5\r\n", -2020, 0, 406},
      {"X-CURRENTUSERS:Too many users\r\ncontent-length: 5\r\n", -2020, 0, 406},
      {"X-CurrentUsers: 3\r\nContent-Length: 5\r\n", 0, 0, 0},
      // A longer name that ends in the one looked for is another header.
      {"X-Original-Content-Length: 5\r\n", -2017, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    ScriptedServer server({streamWith(std::string("--myboundary\r\n") + c.headers + "\r\nJPEG!",
                                      testing::kStreamOkWithoutBoundary)});
    useServer(server);
    request_.motionEvent = 7;
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(run(CameraHttpRequest::kTransfer), c.result);
    EXPECT_EQ(request_.httpStatus, c.httpStatus);
    if (c.result == 0) {
      EXPECT_EQ(received(), "JPEG!");
      EXPECT_EQ(request_.motionEvent, c.motionEvent);
    }
  }
}

// A camera that sends one byte every 300 ms never lets a single receive time out; the open
// and the part header each end at their deadline (timeoutMs) all the same, with the codes of
// a receive error.
TEST_F(CameraClientTest, TricklingCameraEndsAtTheDeadline) {
  using namespace std::chrono_literals;
  // 120 bytes: 36 s at the camera's pace.
  const std::string answer = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(94, 'x') + "\r\n\r\n";
  const std::string part =
      "--myboundary\r\nX-Pad: " + std::string(87, 'x') + "\r\nContent-Length: 1\r\n\r\nJ";
  const struct {
    const char* name;
    ScriptedServer::Script script;
    int openResult;
    int transferResult;
  } cases[] = {
      {"open answer",
       [&answer](ScriptedServer::Connection& connection) {
         if (connection.readRequest()) connection.trickle(answer, 300ms);
       },
       -1015, 0},
      {"part header",
       [&part](ScriptedServer::Connection& connection) {
         if (!connection.readRequest()) return;
         connection.send(testing::kStreamOk);
         connection.trickle(part, 300ms);
       },
       0, -2015},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.script});
    useServer(server);
    request_.timeoutMs = 1000;
    EXPECT_EQ(open(), c.openResult);
    std::uint32_t elapsed = request_.elapsedMs;
    if (c.openResult == 0) {
      EXPECT_EQ(run(CameraHttpRequest::kTransfer), c.transferResult);
      elapsed = request_.elapsedMs;
    }
    EXPECT_LT(elapsed, 15000U) << "the whole trickle takes over 30 s";
  }
}

// Connecting to a host that does not answer ends at the time-out, and at once when the
// worker is stopped (rather than after the time-out).
TEST_F(CameraClientTest, ConnectToASilentHostEndsAtTheTimeOutOrWhenStopped) {
  using namespace std::chrono_literals;
  // A listener whose backlog is full: the kernel drops further connection requests unanswered.
  std::uint16_t port = 0;
  const TcpSocket listener(testing::listenOnLoopback(0, port));
  ASSERT_TRUE(listener.valid());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::array<TcpSocket, 2> backlog;
  for (TcpSocket& socket : backlog) {
    socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  pollfd first{backlog[0].get(), POLLOUT, 0};
  ASSERT_EQ(::poll(&first, 1, 5000), 1) << "the first connection did not fill the backlog";

  request_.host = "127.0.0.1";
  request_.port = port;
  request_.timeoutMs = 500;
  EXPECT_EQ(open(), -1004);
  EXPECT_EQ(client_.sockets[0].get(), -1);

  HttpRunFlag running{1};
  client_.setRunFlag(&running);
  request_.timeoutMs = 10000;
  std::thread stopper([&running] {
    std::this_thread::sleep_for(200ms);
    running.store(0);
  });
  EXPECT_EQ(open(), -1004);
  stopper.join();
  EXPECT_LT(request_.elapsedMs, 5000U) << "well under the 10 s time-out";
  client_.setRunFlag(nullptr);
}

TEST_F(CameraClientTest, AudioBlocksOf33Bytes) {
  const std::string block(33, 'g');
  std::string heard;
  ScriptedServer server(
      {streamWith(block + "rest"), [&heard](ScriptedServer::Connection& connection) {
         if (!connection.readRequest()) return;
         connection.send("HTTP/1.1 200 OK\r\n\r\n");
         heard = connection.readBytes(33);
         connection.hold();
       }});
  useServer(server);
  ASSERT_EQ(open(CameraHttpRequest::kAudioReceive), 0);
  EXPECT_EQ(run(CameraHttpRequest::kTransfer, CameraHttpRequest::kAudioReceive), 0);
  EXPECT_EQ(received(), block);
  request_.receiveBuffer = std::span(buffer_).first(32);
  EXPECT_EQ(run(CameraHttpRequest::kTransfer, CameraHttpRequest::kAudioReceive), -2030);
  EXPECT_EQ(run(CameraHttpRequest::kClose, CameraHttpRequest::kAudioReceive), 0);

  ASSERT_EQ(open(CameraHttpRequest::kAudioTransmit), 0);
  const std::string talk = std::string(33, 't') + "not sent";
  request_.sendData = bytesOf(std::string_view(talk).substr(0, 10));
  EXPECT_EQ(run(CameraHttpRequest::kTransfer, CameraHttpRequest::kAudioTransmit), -2040);
  request_.sendData = bytesOf(talk);
  EXPECT_EQ(run(CameraHttpRequest::kTransfer, CameraHttpRequest::kAudioTransmit), 0);
  RunHttpRequest(nullptr, client_);
  server.stop();
  EXPECT_EQ(heard, std::string(33, 't'));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0], "GET /camera-cgi/audio/receive.cgi HTTP/1.1\r\n\r\n");
  EXPECT_EQ(requests[1], "GET /camera-cgi/audio/transmit.cgi HTTP/1.1\r\n\r\n");
}

// A body in chunks: the chunk edges at `edges` (offsets into `body`), an extension on one size
// line and a trailer after the last chunk, as a relay may send them.
std::string chunked(std::string_view body, std::vector<std::size_t> edges) {
  edges.push_back(body.size());
  std::string coded;
  std::size_t from = 0;
  for (const std::size_t edge : edges) {
    if (edge <= from) continue;
    char size[32];
    std::snprintf(size, sizeof size, "%zx", edge - from);
    coded += size;
    if (from == 0) coded += ";note=\"first, part\"";
    coded += "\r\n" + std::string(body.substr(from, edge - from)) + "\r\n";
    from = edge;
  }
  return coded + "0\r\nX-Checksum: none\r\n\r\n";
}

constexpr std::string_view kChunkedStreamOk =
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=\"myboundary\"\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

// Picture bytes that look like line ends, dashes and the boundary name, but no delimiter.
std::string trickyPicture(std::size_t size, char seed) {
  std::string picture = "\xff\xd8\r\n--\r\nmyboundary-\r-myboundary";
  while (picture.size() < size - 2) picture += static_cast<char>(seed + picture.size() % 7);
  return picture + "\xff\xd9";
}

// Every place a chunk edge can fall, inside a part header, a length, a picture or the
// boundary: the pictures arrive byte for byte whole.
TEST_F(CameraClientTest, ChunkEdgeAnywhereKeepsPicturesWhole) {
  const std::string first = trickyPicture(40, 'a');
  const std::string second = trickyPicture(35, 'k');
  // One part with a length, one without (read up to the next boundary).
  const std::string body = streamPart(first, "Motion-Event: 1\r\n") +
                           "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n" + second +
                           "\r\n--myboundary\r\n";
  for (std::size_t edge = 1; edge < body.size(); ++edge) {
    SCOPED_TRACE("chunk edge at " + std::to_string(edge));
    // A second edge three bytes on: two edges close together inside one header line.
    ScriptedServer server(
        {streamWith(chunked(body, {edge, std::min(edge + 3, body.size())}), kChunkedStreamOk)});
    useServer(server);
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(run(CameraHttpRequest::kTransfer), 0);
    EXPECT_EQ(received(), first);
    EXPECT_EQ(request_.motionEvent, 1);
    ASSERT_EQ(run(CameraHttpRequest::kTransfer), 0);
    EXPECT_EQ(received(), second);
    // The body ends with its last chunk: the camera has gone.
    EXPECT_EQ(run(CameraHttpRequest::kTransfer), -2014);
  }
}

TEST_F(CameraClientTest, MalformedChunksAreAClearError) {
  const std::string part = streamPart("JPEG!");
  const struct {
    std::string coded;
    int result;
  } cases[] = {
      {"zz\r\n" + part + "\r\n", -2018},                 // not a size
      {"\r\n" + part + "\r\n", -2018},                   // no size at all
      {"-5\r\n" + part + "\r\n", -2018},                 // a sign
      {"1000000000000000a\r\n" + part + "\r\n", -2018},  // more than any chunk could be
      {"5 x\r\n" + part + "\r\n", -2018},                // rubbish after the size
      {"3\r\n--mX\r\n" + part, -2018},                   // the chunk is longer than said
      {std::string(5000, '1'), -2018},                   // a size line without end
      // The camera goes inside the chunk it promised, in the middle of a picture.
      {"ffffffff\r\n--myboundary\r\nContent-Length: 50\r\n\r\nJP", -2024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coded.substr(0, 30));
    ScriptedServer server({[&c](ScriptedServer::Connection& connection) {
      if (!connection.readRequest()) return;
      connection.send(kChunkedStreamOk);
      connection.send(c.coded);
    }});
    useServer(server);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(run(CameraHttpRequest::kTransfer), c.result);
  }
}

// Chunked streams cut up at random, with broken sizes, stray bytes and parts with and
// without lengths: every read ends in a defined code and nothing is written past the buffer.
TEST_F(CameraClientTest, RandomChunkedStreamsGiveDefinedCodes) {
  const std::set<int> defined = {0, -2014, -2015, -2016, -2017, -2018, -2020, -2024, -2025};
  const std::string pieces[] = {
      streamPart("JPEG"),
      "--myboundary\r\nContent-Type: image/jpeg\r\n\r\nNOLENGTH\r\n",
      "--myboundary\r\nContent-Length: 99999\r\n\r\n",
      "\r\n",
      "Content-Length: 3\r\n\r\nabc",
      "--myboundary\r\n\r\n",
      std::string("\0\xff\r\r\n-", 7),
  };
  for (unsigned seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::string body;
    for (int i = 0; i < 12; ++i) body += pieces[random() % std::size(pieces)];
    std::vector<std::size_t> edges;
    for (std::size_t at = 0; at < body.size(); at += 1 + random() % 40) edges.push_back(at);
    std::string coded = chunked(body, edges);
    // Now and then a byte of the coding itself is broken.
    if (random() % 2 == 0) coded[random() % coded.size()] = static_cast<char>(random());
    ScriptedServer server({[&coded](ScriptedServer::Connection& connection) {
      if (!connection.readRequest()) return;
      connection.send(kChunkedStreamOk);
      connection.send(coded);
    }});
    useServer(server);
    std::vector<std::uint8_t> small(64 + 1, 0xee);
    request_.receiveBuffer = std::span(small).first(64);
    ASSERT_EQ(open(), 0);
    for (int read = 0; read < 40; ++read) {
      const int result = run(CameraHttpRequest::kTransfer);
      ASSERT_TRUE(defined.contains(result)) << result;
      if (result == 0) {
        EXPECT_LE(request_.receivedLength, 64U);
      }
      if (result == -2014 || result == -2024 || result == -2018) break;
    }
    EXPECT_EQ(small.back(), 0xee) << "written past the buffer";
  }
}

TEST_F(CameraClientTest, PartsWithoutLengthUpToTheDeclaredBoundary) {
  const std::string picture = trickyPicture(3000, 'A');
  const struct {
    const char* contentType;
    const char* delimiter;  // the line between the parts
  } cases[] = {
      {"multipart/x-mixed-replace;boundary=myboundary", "--myboundary"},
      {"multipart/x-mixed-replace; boundary=\"myboundary\"", "--myboundary"},
      {"Multipart/X-Mixed-Replace; Boundary=--myboundary", "--myboundary"},
      {"multipart/x-mixed-replace; boundary=\"--myboundary\"; charset=x", "--myboundary"},
      {"multipart/x-mixed-replace;boundary=myboundary", "----myboundary"},
      {"multipart/mixed; charset=\"a; boundary=no\"; boundary=\"my boundary\"", "--my boundary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    const std::string part = std::string(c.delimiter) + "\r\nContent-Type: image/jpeg\r\n\r\n";
    const std::string stream = part + picture + "\r\n" + part + "BB\r\n" + part;
    const std::string answer =
        std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + c.contentType + "\r\n\r\n";
    ScriptedServer server({streamWith(stream, answer)});
    useServer(server);
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(run(CameraHttpRequest::kTransfer), 0);
    EXPECT_EQ(received(), picture);
    ASSERT_EQ(run(CameraHttpRequest::kTransfer), 0);
    EXPECT_EQ(received(), "BB");
  }
}

// A part without a length that does not fit is refused without overrun, and the stream goes
// on with the next part.
TEST_F(CameraClientTest, OversizedPartWithoutLengthIsSkipped) {
  const std::string part = "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n";
  const std::string stream =
      part + std::string(5000, 'x') + "\r\n" + part + "\r\n" + part + "fits\r\n" + part;
  ScriptedServer server({streamWith(stream)});
  useServer(server);
  std::vector<std::uint8_t> small(1000 + 1, 0xee);
  request_.receiveBuffer = std::span(small).first(1000);
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(run(CameraHttpRequest::kTransfer), -2020);
  EXPECT_EQ(small.back(), 0xee) << "written past the buffer";
  EXPECT_EQ(run(CameraHttpRequest::kTransfer), -2020) << "an empty part is no picture";
  ASSERT_EQ(run(CameraHttpRequest::kTransfer), 0);
  EXPECT_EQ(std::string(small.begin(), small.begin() + request_.receivedLength), "fits");
}

// Pictures come off the socket in large receives, not one byte per call.
TEST_F(CameraClientTest, PicturesTakeFewReceives) {
  const std::string picture = trickyPicture(200'000, '0');
  std::string stream;
  for (int i = 0; i < 5; ++i) stream += streamPart(picture);
  ScriptedServer server({streamWith(stream)});
  useServer(server);
  ASSERT_EQ(open(), 0);
  const std::size_t before = client_.readers[0].receiveCalls();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(run(CameraHttpRequest::kTransfer), 0);
    ASSERT_EQ(received(), picture);
  }
  // A byte-wise header read alone would take over 60 receives per picture.
  EXPECT_LT(client_.readers[0].receiveCalls() - before, 5U * 20U);
}

// Wherever a receive ends, in a part header, across a boundary or inside a picture, the
// pictures arrive whole, and what came behind the first part is there for the second.
TEST_F(CameraClientTest, ReceiveEdgeAnywhereKeepsPicturesWhole) {
  const std::string first = trickyPicture(40, 'a');
  const std::string second = trickyPicture(35, 'k');
  const std::string header = "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n";
  const struct {
    const char* name;
    std::string stream;
  } cases[] = {
      {"parts with a length", streamPart(first, "Motion-Event: 1\r\n") + streamPart(second)},
      {"parts up to the boundary",
       header + first + "\r\n" + header + second + "\r\n--myboundary\r\n"},
  };
  for (const auto& c : cases) {
    for (std::size_t edge = 1; edge < c.stream.size(); ++edge) {
      SCOPED_TRACE(std::string(c.name) + ", receive edge at " + std::to_string(edge));
      int ends[2] = {-1, -1};
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
      const testing::LoopbackFd camera(ends[1]);
      client_.sockets[0].reset(ends[0]);
      client_.connected[0] = 1;
      client_.readers[0].attach(ends[0]);
      client_.boundaries[0] =
          MultipartBoundary::fromContentType("multipart/x-mixed-replace;boundary=myboundary");
      request_.receiveBuffer = buffer_;
      ASSERT_EQ(testing::acrossReceiveEdge(ends[0], camera.get(), c.stream, edge,
                                           [&] { return run(CameraHttpRequest::kTransfer); }),
                0);
      EXPECT_EQ(received(), first);
      ASSERT_EQ(run(CameraHttpRequest::kTransfer), 0);
      EXPECT_EQ(received(), second);
      client_.closeChannel(0);
    }
  }
}

// Pictures around and beyond the size of the receive buffer, with a length or up to the
// boundary: each is whole, and the small part behind it is not lost.
TEST_F(CameraClientTest, PicturesLargerThanTheReceiveBuffer) {
  constexpr std::size_t kBuffer = HttpStreamReader::kBufferSize;
  const std::string small = trickyPicture(100, 'k');
  const std::string header = "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n";
  for (const std::size_t size : {kBuffer - 1, kBuffer, kBuffer + 1, 3 * kBuffer + 5}) {
    for (const bool withLength : {true, false}) {
      SCOPED_TRACE(std::to_string(size) + (withLength ? " bytes with a length" : " bytes"));
      const std::string large = trickyPicture(size, 'a');
      const std::string stream =
          withLength ? streamPart(large) + streamPart(small)
                     : header + large + "\r\n" + header + small + "\r\n--myboundary\r\n";
      ScriptedServer server({streamWith(stream)});
      useServer(server);
      ASSERT_EQ(open(), 0);
      ASSERT_EQ(run(CameraHttpRequest::kTransfer), 0);
      EXPECT_TRUE(received() == large) << request_.receivedLength << " bytes";
      ASSERT_EQ(run(CameraHttpRequest::kTransfer), 0);
      EXPECT_EQ(received(), small);
      RunHttpRequest(nullptr, client_);
    }
  }
}

// A stale nonce is answered with the fresh one; only a plain second refusal is a wrong
// password.
TEST_F(CameraClientTest, StaleNonceIsNoFailedLogIn) {
  const auto challenge = [](const char* nonce, bool stale) {
    return answerWith(std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest "
                                  "realm=\"cam\", qop=\"auth\", algorithm=SHA-256, nonce=\"") +
                      nonce + "\"" + (stale ? ", stale=true" : "") + "\r\n\r\n");
  };
  const struct {
    const char* name;
    std::vector<ScriptedServer::Script> scripts;
    int result;
    int httpStatus;
  } cases[] = {
      {"stale, then in", {challenge("n1", false), challenge("n2", true), streamWith("")}, 0, 0},
      {"stale, then refused",
       {challenge("n1", false), challenge("n2", true), challenge("n3", false)},
       -1017,
       401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.scripts);
    useServer(server);
    EXPECT_EQ(open(), c.result);
    EXPECT_EQ(request_.httpStatus, c.httpStatus);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_NE(requests[1].find("nonce=\"n1\""), std::string::npos) << requests[1];
    EXPECT_NE(requests[2].find("nonce=\"n2\""), std::string::npos) << requests[2];
    EXPECT_NE(requests[2].find("algorithm=SHA-256, qop=auth, nc=00000001"), std::string::npos)
        << requests[2];
  }
}

// A relay's refusal as servers write it: several challenges, long nonces and the usual header
// lines, well past the cameras' few hundred bytes. The nonce must go back whole.
TEST_F(CameraClientTest, RelaySizedChallengeIsAnsweredWithTheWholeNonce) {
  const std::string nonce(400, 'n');
  const std::string refusal =
      "HTTP/1.1 401 Unauthorized\r\nServer: relay\r\nDate: Fri, 11 Dec 2026 07:05:09 GMT\r\n"
      "Content-Type: text/html\r\nContent-Length: 0\r\n"
      "WWW-Authenticate: Digest realm=\"relay\", qop=\"auth\", algorithm=MD5, nonce=\"" +
      std::string(400, 'm') + "\", opaque=\"" + std::string(64, 'o') +
      "\"\r\nWWW-Authenticate: Digest realm=\"relay\", qop=\"auth\", algorithm=SHA-256, nonce=\"" +
      nonce + "\", opaque=\"" + std::string(64, 'o') +
      "\"\r\nWWW-Authenticate: Basic realm=\"relay\"\r\n\r\n";
  ASSERT_GT(refusal.size(), 1000U);
  ScriptedServer server({answerWith(refusal), streamWith("")});
  useServer(server);
  EXPECT_EQ(open(), 0);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_NE(requests[1].find("algorithm=SHA-256"), std::string::npos) << requests[1];
  EXPECT_NE(requests[1].find("nonce=\"" + nonce + "\""), std::string::npos) << requests[1];
}

// Our simulated camera's picture stream in each of its wire forms, behind its Digest log-in:
// every picture is one of those it encoded, byte for byte.
TEST_F(CameraClientTest, CamsimStreamInEveryWireForm) {
  const std::vector<std::string> pictures =
      camsim::encodeTestPictures(160, 120, camsim::Server::kPictureCycle);
  for (const bool chunked : {false, true}) {
    for (const bool withoutLength : {false, true}) {
      SCOPED_TRACE(std::string(chunked ? "chunked" : "plain") +
                   (withoutLength ? ", no lengths" : ", lengths"));
      camsim::Options options;
      options.auth = camsim::AuthMode::DigestQop;
      options.pictureWidth = 160;
      options.pictureHeight = 120;
      options.framesPerSecond = 50;
      options.streamChunked = chunked;
      options.streamWithoutLength = withoutLength;
      camsim::Server camera(options);
      ASSERT_TRUE(camera.start());
      request_.host = "127.0.0.1";
      request_.port = camera.port();
      request_.user = options.user;
      request_.password = options.password;
      request_.receiveBuffer = buffer_;
      ASSERT_EQ(open(), 0);
      for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(run(CameraHttpRequest::kTransfer), 0);
        EXPECT_NE(std::find(pictures.begin(), pictures.end(), received()), pictures.end())
            << "picture " << i << " of " << request_.receivedLength << " bytes";
      }
      RunHttpRequest(nullptr, client_);
      camera.stop();
    }
  }
}

// The document fetch goes through the platform's request object, which negotiates the
// credentials itself.
class DocumentFetchTest : public ::testing::Test {
 protected:
  void useServer(std::uint16_t port) {
    context_.configure({"admin", "secret", "127.0.0.1", std::to_string(port), 0});
  }
  StreamContext context_;
};

TEST_F(DocumentFetchTest, FetchesTheTextOfAPath) {
  const std::string body = "Network.RTSP.Port=554\r\n";
  ScriptedServer server({answerWith(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)});
  useServer(server.port());
  std::string text;
  EXPECT_EQ(FetchDocument(context_, "camera-cgi/admin/param.cgi?action=list", text), 0);
  EXPECT_EQ(text, body);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_TRUE(requests[0].starts_with("GET /camera-cgi/admin/param.cgi?action=list HTTP/1.1\r\n"))
      << requests[0];
  EXPECT_NE(requests[0].find("If-Modified-Since: 0\r\n"), std::string::npos);
}

TEST_F(DocumentFetchTest, TooLongOrNoAnswerFails) {
  const std::string body(40, 'x');
  ScriptedServer server({answerWith("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + body)});
  useServer(server.port());
  std::string text = "old";
  EXPECT_EQ(FetchDocument(context_, "x", text, 39), -2055);
  EXPECT_EQ(text, "");
  server.stop();
  EXPECT_EQ(FetchDocument(context_, "x", text), -2054);
}

}  // namespace
}  // namespace ipcam
