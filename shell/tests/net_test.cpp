// The socket bridge: the certificate pin rule, the failure texts, the limits
// of reads and ids, and connections to a loopback peer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "net/net.hpp"
#include "net/tls.hpp"

namespace varnoke::net {
namespace {

const std::string kFp = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(NetPin, MatchesOnlyTheSameFingerprintIgnoringCase) {
  std::string upper = kFp;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string pin;
    std::string seen;
    bool matches;
  };
  // The pin may be in either case, but its whole length counts: 63 or 65 characters fail against
  // the 64 seen. Two empty strings are equal and still must not match, or an empty pin would
  // accept a peer that showed no certificate.
  const Case cases[] = {
      {kFp, kFp, true},
      {upper, kFp, true},
      {kFp.substr(0, 63), kFp, false},       // a prefix is not the fingerprint
      {kFp + "0", kFp, false},
      {std::string(64, '0'), kFp, false},
      {"", "", false},                        // nothing seen never matches
      {kFp, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pin_matches(c.pin, c.seen), c.matches) << c.pin << " / " << c.seen;
}

TEST(NetPin, CertFormOnlyWhenACertificateWasSeenAndTheFailureConcernsOne) {
  struct Case {
    std::optional<std::string> seen;
    std::string text;
    std::string expected;
  };
  const std::string unknown = "certificate verify failed: unable to get local issuer certificate";
  // The CERT form needs both a fingerprint and a text that mentions a certificate. The second case
  // spells it "Certificate", so the word is found in any case; the protocol version alert lacks it
  // and passes through unchanged. An empty fingerprint counts the same as none.
  const Case cases[] = {
      {kFp, unknown, "CERT:" + kFp + ":" + unknown},
      {kFp, "sslv3 alert bad Certificate", "CERT:" + kFp + ":sslv3 alert bad Certificate"},
      {kFp, "tlsv1 alert protocol version", "tlsv1 alert protocol version"},
      {std::nullopt, unknown, unknown},  // no certificate was presented
      {std::string(), unknown, unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(handshake_failure(c.seen, c.text), c.expected);
}

TEST(NetTls, FingerprintIsLowerCaseSha256) {
  EXPECT_EQ(fingerprint("abc"), kFp);
}

TEST(NetTls, ServerNamesAreDnsNamesOrAddresses) {
  struct Case {
    std::string host;
    NameKind kind;
  };
  const Case cases[] = {
      {"imap.example.com", NameKind::Dns}, {"localhost", NameKind::Dns},   {"mail-1.example.", NameKind::Dns},
      {"127.0.0.1", NameKind::Ip},         {"::1", NameKind::Ip},          {"", NameKind::Invalid},
      {"bad host", NameKind::Invalid},     {"a..b", NameKind::Invalid},    {"-a.example", NameKind::Invalid},
      {"1.2.3.999", NameKind::Invalid},    {std::string(64, 'a') + ".com", NameKind::Invalid},
  };
  for (const Case& c : cases) EXPECT_EQ(server_name_kind(c.host), c.kind) << c.host;
}

TEST(NetTls, BuiltInRootsAreCompiledIn) {
  const std::string_view pem = builtin_roots_pem();
  std::size_t count = 0;
  // Each PEM block has one BEGIN line, so counting the marker counts the certificates. Searching
  // on from at + 1 keeps the loop from finding the same marker again.
  for (std::size_t at = pem.find("BEGIN CERTIFICATE"); at != std::string_view::npos;
       at = pem.find("BEGIN CERTIFICATE", at + 1))
    ++count;
  EXPECT_GT(count, 100u);
  EXPECT_TRUE(extra_roots_pem().empty());  // the unit tests are no test host
}

TEST(NetLimits, ReadSizeAndIds) {
  // No size asked for gives 256 KiB. Other sizes are clamped to the range from 1 byte to 1 MiB, so
  // 0 becomes 1 and 5000000 becomes 1048576.
  EXPECT_EQ(read_size(std::nullopt), 262144u);
  EXPECT_EQ(read_size(0), 1u);
  EXPECT_EQ(read_size(5000), 5000u);
  EXPECT_EQ(read_size(5000000), 1048576u);

  EXPECT_EQ(parse_id("7"), 7u);
  EXPECT_EQ(parse_id("+7"), 7u);
  // The largest 64-bit value parses, and one more is refused instead of wrapping round to 0. A
  // single leading plus is allowed; signs, spaces or letters elsewhere make the whole text
  // invalid.
  EXPECT_EQ(parse_id("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-7", "7a", "++7", "18446744073709551616", " 7"})
    EXPECT_EQ(parse_id(bad), std::nullopt) << bad;
}

// ---- connections to a loopback peer ----

Reply wait(std::future<Reply>& f) {
  // The limit turns a lost answer into a failed expectation instead of a test that hangs. A future
  // gives its value once, so f is spent after get().
  if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Reply::failure("no answer in 10 s");
  return f.get();
}

template <class Start>
Reply call(Start start) {
  // The promise is shared because the callback is copied on its way into the bridge and a promise
  // can only be moved. It also stays alive for an answer that comes after wait() has given up. A
  // second answer to the same request would make set_value throw.
  auto done = std::make_shared<std::promise<Reply>>();
  auto f = done->get_future();
  start([done](Reply r) { done->set_value(std::move(r)); });
  return wait(f);
}

class NetLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    acceptor_.open(asio::ip::tcp::v4());
    // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
    // number is known after the bind and is read back below.
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
  }

  // Connects through the bridge and accepts the peer's side.
  std::uint64_t open(asio::ip::tcp::socket& peer) {
    // accept() blocks, so it runs on its own thread while this one waits for the bridge's reply.
    // The get() below joins it, and from then on the caller alone uses the peer socket.
    auto accepted = std::async(std::launch::async, [&] { acceptor_.accept(peer); });
    Reply r = call([&](Respond done) { net_.connect("127.0.0.1", port_, false, std::nullopt, done); });
    accepted.get();
    // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void and this
    // one returns the id.
    EXPECT_EQ(r.kind, Reply::Kind::Json) << r.error;
    return r.value.get<std::uint64_t>();
  }

  // Nothing runs this context; the fixture's tests use blocking calls on their own side. It is
  // declared before the acceptor, which is built from it and must be destroyed first.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  Net net_;
};

TEST_F(NetLoopback, ConnectFailuresAreWorded) {
  Reply none = call([&](Respond done) { net_.connect("", 143, false, std::nullopt, done); });
  EXPECT_EQ(none.error, "no server to connect to");
  none = call([&](Respond done) { net_.connect("127.0.0.1", 0, false, std::nullopt, done); });
  EXPECT_EQ(none.error, "no server to connect to");

  acceptor_.close();  // nothing listens on the port any more
  Reply refused = call([&](Respond done) { net_.connect("127.0.0.1", port_, false, std::nullopt, done); });
  EXPECT_EQ(refused.kind, Reply::Kind::Error);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the system's reason in the brackets open.
  EXPECT_EQ(refused.error.rfind("could not reach 127.0.0.1:" + std::to_string(port_) + " (", 0), 0u) << refused.error;
}

// Out of descriptors, a connection fails with the system's reason, and
// connects again once descriptors are free.
TEST_F(NetLoopback, OutOfDescriptorsTheSystemsReasonIsGiven) {
  // The bridge's own machinery is up before the descriptors run out.
  asio::ip::tcp::socket first(io_);
  open(first);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be put back without
  // privileges. The cap of 512 keeps the loop below short where the limit is large.
  low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  // Opens until the process has no descriptor left and open() returns -1, so the connect that
  // follows cannot get a socket.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  Reply full = call([&](Respond done) { net_.connect("127.0.0.1", port_, false, std::nullopt, done); });
  // The descriptors are released and the limit restored before the result is checked, as the
  // second connection needs descriptors for both of its ends.
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(full.error, "could not reach 127.0.0.1:" + std::to_string(port_) + " (Too many open files (os error 24))");
  asio::ip::tcp::socket second(io_);
  open(second);
}

TEST_F(NetLoopback, IdsCountUpAndAClosedIdIsGone) {
  asio::ip::tcp::socket a(io_), b(io_);
  const auto first = open(a);
  const auto second = open(b);
  EXPECT_EQ(second, first + 1);
  net_.close(first);
  net_.close(first);  // a second close is accepted
  // A read that starts after the close is an error. One already waiting when the close comes is
  // answered with empty bytes instead, as the pending read test shows.
  Reply read = call([&](Respond done) { net_.read(first, 10, done); });
  EXPECT_EQ(read.error, "that connection is closed");
  Reply write = call([&](Respond done) { net_.write(first, Bytes{1}, done); });
  EXPECT_EQ(write.error, "that connection is closed");
  net_.close(second);
}

TEST_F(NetLoopback, AReadAnswersEverythingThatHasArrivedUpToMax) {
  asio::ip::tcp::socket peer(io_);
  const auto id = open(peer);
  const std::string sent(200000, 'x');
  asio::write(peer, asio::buffer(sent));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all of it is in the kernel by now
  // One read must return all 200000 bytes and not just the first chunk, which also requires
  // kMaxRead to be at least that large.
  Reply r = call([&](Respond done) { net_.read(id, kMaxRead, done); });
  ASSERT_EQ(r.kind, Reply::Kind::Bytes) << r.error;
  EXPECT_EQ(r.bytes.size(), sent.size());
  asio::write(peer, asio::buffer(sent, 100));
  r = call([&](Respond done) { net_.read(id, 1, done); });  // max 1 gives one byte
  EXPECT_EQ(r.bytes.size(), 1u);
  net_.close(id);
}

TEST_F(NetLoopback, ACloseWakesAPendingReadAndFailsAStuckWrite) {
  asio::ip::tcp::socket peer(io_);
  const auto id = open(peer);
  auto read_done = std::make_shared<std::promise<Reply>>();
  auto read = read_done->get_future();
  // Started without call(), which would block here until the read was answered; the read has to be
  // still pending when the close comes.
  net_.read(id, 100, [read_done](Reply r) { read_done->set_value(std::move(r)); });
  // The peer never reads, so a large enough write cannot finish.
  auto write_done = std::make_shared<std::promise<Reply>>();
  auto write = write_done->get_future();
  // 64 << 20 is 67108864 bytes, 64 MiB, meant to be far more than the socket buffers on both sides
  // hold.
  net_.write(id, Bytes(64 << 20, 'y'), [write_done](Reply r) { write_done->set_value(std::move(r)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A wait of zero only polls. It proves that the read was still open after the pause, so the
  // answer below comes from the close.
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  net_.close(id);
  Reply woken = wait(read);
  // The two requests end differently: the read gets empty bytes, just as at the end of the stream,
  // while the write reports an error because its data was not all sent.
  EXPECT_EQ(woken.kind, Reply::Kind::Bytes);
  EXPECT_TRUE(woken.bytes.empty());
  Reply failed = wait(write);
  EXPECT_EQ(failed.error, "that connection is closed");
}

TEST_F(NetLoopback, EndOfStreamReadsEmpty) {
  asio::ip::tcp::socket peer(io_);
  const auto id = open(peer);
  asio::write(peer, asio::buffer(std::string("bye")));
  peer.close();
  Reply r = call([&](Respond done) { net_.read(id, 100, done); });
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "bye");
  // The data sent before the peer closed comes first. The next read gives empty bytes and no
  // error, which is how a caller recognises the end.
  r = call([&](Respond done) { net_.read(id, 100, done); });
  EXPECT_EQ(r.kind, Reply::Kind::Bytes);
  EXPECT_TRUE(r.bytes.empty());
  net_.close(id);
}

TEST(NetTimeouts, ASilentServerTimesOutTheHandshakeAndLeavesNothing) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  Net net(1, Timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
  // This socket stays open for the whole test. Closing it would end the handshake with a hang-up
  // instead of a timeout.
  asio::ip::tcp::socket silent(io);
  auto accepted = std::async(std::launch::async, [&] { acceptor.accept(silent); });
  Reply r = call([&](Respond done) { net.connect("127.0.0.1", port, true, std::nullopt, done); });
  accepted.get();
  EXPECT_EQ(r.error, "the secure connection timed out");
  // The failed connection took no id.
  asio::ip::tcp::socket next(io);
  auto again = std::async(std::launch::async, [&] { acceptor.accept(next); });
  Reply plain = call([&](Respond done) { net.connect("127.0.0.1", port, false, std::nullopt, done); });
  again.get();
  ASSERT_EQ(plain.kind, Reply::Kind::Json) << plain.error;
  // This Net is new, so its first successful connection gets id 1. A 2 here would mean that the
  // failed handshake had used up a number.
  EXPECT_EQ(plain.value.get<std::uint64_t>(), 1u);
}

TEST(NetTimeouts, AServerThatNeverAcceptsDidNotAnswer) {
  // A listener whose queue is full drops further connection requests.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  acceptor.open(asio::ip::tcp::v4());
  acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
  acceptor.listen(0);
  const auto port = acceptor.local_endpoint().port();
  // The sockets are kept until the test ends, since destroying one would close it and could free a
  // place in the queue.
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> queued;
  for (int i = 0; i < 4; ++i) {
    auto s = std::make_unique<asio::ip::tcp::socket>(io);
    // Started, never waited for: io is not run.
    s->async_connect({asio::ip::make_address("127.0.0.1"), port}, [](std::error_code) {});
    queued.push_back(std::move(s));
  }
  Net net(1, Timeouts{std::chrono::milliseconds(500), std::chrono::milliseconds(500)});
  Reply r = call([&](Respond done) { net.connect("127.0.0.1", port, false, std::nullopt, done); });
  // Silence has its own wording, apart from the "could not reach" text of a refused connection.
  EXPECT_EQ(r.error, "127.0.0.1 did not answer on port " + std::to_string(port));
}

TEST_F(NetLoopback, AnAddressInAnOldFormIsNoServerName) {
  // The resolver takes "127.1" for 127.0.0.1; TLS has no name for it.
  asio::ip::tcp::socket peer(io_);
  // The TCP connection is made before the name is refused, so there is a peer to accept even
  // though TLS does not start.
  auto accepted = std::async(std::launch::async, [&] { acceptor_.accept(peer); });
  Reply r = call([&](Respond done) { net_.connect("127.1", port_, true, std::nullopt, done); });
  accepted.get();
  EXPECT_EQ(r.error, "127.1 is not a server name");
  std::array<char, 16> sink{};
  std::error_code ec;
  // With an error_code the end of the stream is returned and not thrown. Reaching it on the first
  // read shows that not one byte came before the close.
  peer.read_some(asio::buffer(sink), ec);
  EXPECT_EQ(ec, asio::error::eof);  // the connection was dropped, nothing was sent
}

TEST_F(NetLoopback, TlsToAPeerThatHangsUpIsAPlainFailure) {
  auto accepted = std::async(std::launch::async, [&] {
    // The socket is local to this thread's function, so returning from it closes the connection in
    // the middle of the handshake.
    asio::ip::tcp::socket peer(io_);
    acceptor_.accept(peer);
    std::array<char, 512> hello{};
    std::error_code ec;
    peer.read_some(asio::buffer(hello), ec);  // the client's hello, then hang up
  });
  Reply r = call([&](Respond done) { net_.connect("127.0.0.1", port_, true, std::nullopt, done); });
  accepted.get();
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  // The peer left before presenting a certificate, so the failure must not take the CERT form. The
  // rest of the text is left open.
  EXPECT_EQ(r.error.find("CERT:"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace varnoke::net
