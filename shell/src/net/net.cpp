/*
 * Carries TCP connections for callers that know them by number, in plain form or through an
 * OpenSSL engine that works on memory instead of the socket. The public methods look a connection
 * up and post the work to its strand, where two gates let one read and one write proceed at a
 * time. Outgoing bytes leave through one queue (send_raw, then pump), apart from the closing
 * notice; incoming TLS bytes go from the socket into rbio and come out decrypted through SSL_read.
 * A connection gets its id only once it is connected and any requested handshake has succeeded.
 * close bypasses the gates and makes pending work finish.
 */
#include "net/net.hpp"

#include <array>
#include <chrono>
#include <deque>
#include <functional>

#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>

#include "net/tls.hpp"

namespace varnoke::net {

namespace {

using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Done = std::function<void(std::error_code)>;

constexpr char kClosed[] = "that connection is closed";

// A first-come first-served lock for one half of a connection. Used only on
// the connection's strand, so it needs no mutex; a waiter runs as a new task.
class Gate {
 public:
  // Runs fn at once, inside the caller's task, when the gate is free, and otherwise keeps it for
  // release. Whoever gets in must call release exactly once, or the waiters stay stuck.
  void acquire(std::function<void()> fn) {
    if (busy_) {
      waiting_.push_back(std::move(fn));
      return;
    }
    busy_ = true;
    fn();
  }
  // busy_ stays true while the next waiter is on its way. With A inside and B waiting, A's release
  // posts B, and a C that arrives before B has run still queues behind it.
  void release(const Strand& strand) {
    if (waiting_.empty()) {
      busy_ = false;
      return;
    }
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    asio::post(strand, std::move(next));
  }
  bool busy() const { return busy_; }

 private:
  bool busy_ = false;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace

// One connection. Everything but `host` and `strand` is touched only on the
// strand, which serialises the two halves' work without blocking either.
struct Conn {
  Conn(asio::io_context& io, std::string h)
      : host(std::move(h)), strand(asio::make_strand(io)), socket(strand) {}

  std::string host;
  Strand strand;
  tcp::socket socket;

  // TLS, once a handshake succeeded: the engine works on two memory BIOs and
  // the socket carries what they hold.
  std::unique_ptr<Verifier> verifier;
  // Members are destroyed in reverse order, so ssl goes first, then ctx, and last the verifier
  // that ctx was built with.
  SslCtxPtr ctx;
  SslPtr ssl;
  BIO* rbio = nullptr;  // network to TLS (owned by ssl)
  BIO* wbio = nullptr;  // TLS to network (owned by ssl)

  bool broken = false;  // both halves lost by a failed upgrade
  bool closed = false;
  // A read holds reader until it answers and a write holds writer until its bytes are sent or have
  // failed; starttls holds both.
  Gate reader;
  Gate writer;

  // Bytes on their way to the socket, one write in flight at a time.
  std::deque<std::pair<Bytes, Done>> out;
  bool sending = false;

  // Landing place for encrypted bytes only; plain reads go straight into the caller's buffer. The
  // handshake and TLS reads can share it because the reader gate, or a connection that has no id
  // yet, keeps them apart.
  std::array<std::uint8_t, 65536> inbuf{};
};

namespace {

// The system's text for an error: "<message> (os error <n>)".
std::string system_text(const std::error_code& ec) {
  // On Linux the value 24 gives "Too many open files (os error 24)".
  return std::generic_category().message(ec.value()) + " (os error " + std::to_string(ec.value()) + ")";
}

// The end of a connection attempt: its error, and whether that came from
// opening a socket at all.
using Connected = std::function<void(std::error_code, bool)>;

// Tries the resolved addresses in turn on the connection's strand. A socket
// that cannot even be opened (out of descriptors, say) ends the attempt
// with the system's reason, which asio's own loop over the addresses would
// report as "Operation aborted".
void connect_each(const std::shared_ptr<Conn>& c, const tcp::resolver::results_type& results,
                  tcp::resolver::results_type::const_iterator at, std::error_code last, Connected done) {
  // Either all addresses have failed, and the last one's error is reported, or the list was empty,
  // which gives not_found.
  if (at == results.end()) return done(last ? last : make_error_code(asio::error::not_found), false);
  std::error_code ec;
  // A socket is opened for one protocol, and the next address may be IPv6 after IPv4, so each
  // attempt gets a new one.
  c->socket.close(ec);
  c->socket.open(at->endpoint().protocol(), ec);
  if (ec) return done(ec, true);
  c->socket.async_connect(at->endpoint(),
                          asio::bind_executor(c->strand, [c, results, at, done = std::move(done)](std::error_code ec) mutable {
                            // A socket closed meanwhile (the time ran out) ends the attempt.
                            if (!ec || !c->socket.is_open()) return done(ec, false);
                            // With two addresses, a refusal by the first arrives here and is
                            // passed on as last; if the second fails as well, the next call finds
                            // the end of the list and reports the second's error.
                            connect_each(c, results, std::next(at), ec, std::move(done));
                          }));
}

void pump(const std::shared_ptr<Conn>& c);

// Queues bytes behind whatever is still leaving and starts the writer if it is idle. done may be
// null; otherwise it gets the outcome of these bytes. Adding at the back of a deque leaves the
// front element in place, so the buffer of a write in flight stays valid.
void send_raw(const std::shared_ptr<Conn>& c, Bytes bytes, Done done) {
  c->out.emplace_back(std::move(bytes), std::move(done));
  if (!c->sending) pump(c);
}

void pump(const std::shared_ptr<Conn>& c) {
  if (c->out.empty()) {
    c->sending = false;
    return;
  }
  c->sending = true;
  asio::async_write(c->socket, asio::buffer(c->out.front().first),
                    asio::bind_executor(c->strand, [c](std::error_code ec, std::size_t) {
                      Done done = std::move(c->out.front().second);
                      c->out.pop_front();
                      if (ec) {
                        // One failed write ends all queued ones with the same error. The queue is
                        // moved aside and sending reset before any callback runs, so a callback
                        // that sends again starts from an idle state and its entry is not mixed
                        // with the failed ones.
                        auto rest = std::move(c->out);
                        c->out.clear();
                        c->sending = false;
                        if (done) done(ec);
                        for (auto& r : rest)
                          if (r.second) r.second(ec);
                        return;
                      }
                      // sending is still true here, so a send_raw made by the callback only
                      // queues, and the pump call below picks it up.
                      if (done) done(ec);
                      pump(c);
                    }));
}

// Everything the TLS engine has written for the network.
Bytes take_output(Conn& c) {
  // BIO_get_mem_data points into the BIO's own memory, so the bytes are copied out before the
  // reset empties it.
  Bytes out;
  char* data = nullptr;
  const long n = BIO_get_mem_data(c.wbio, &data);
  if (n > 0) {
    out.assign(data, data + n);
    (void)BIO_reset(c.wbio);
  }
  return out;
}

// Does nothing while wbio is null, that is before TLS or after a failed handshake. No callback is
// passed, so a failed send is not reported from here.
void flush_tls(const std::shared_ptr<Conn>& c) {
  if (!c->wbio) return;
  Bytes out = take_output(*c);
  if (!out.empty()) send_raw(c, std::move(out), nullptr);
}

// Moves bytes the kernel already holds into the TLS engine, without waiting.
bool feed_available(Conn& c) {
  std::error_code ec;
  // Asks for no more than has arrived and fits inbuf, so 100000 waiting bytes take two calls. An
  // error or the end of the stream gives false, and the caller then answers with what it has or
  // waits on the socket.
  const std::size_t avail = c.socket.available(ec);
  if (ec || avail == 0) return false;
  const std::size_t n = c.socket.read_some(asio::buffer(c.inbuf.data(), std::min(avail, c.inbuf.size())), ec);
  if (ec || n == 0) return false;
  return BIO_write(c.rbio, c.inbuf.data(), static_cast<int>(n)) > 0;
}

// ---- TLS handshake ----

struct Handshake {
  // The timer runs on the connection's strand, as the handshake's reads do, so the flags they
  // share need no lock.
  explicit Handshake(const Strand& s) : timer(s) {}
  asio::steady_timer timer;
  bool timed_out = false;
  bool finished = false;
  std::function<void(Status)> done;
};

// Ends the handshake once; later calls return at the first test. On failure the engine is dropped,
// and rbio and wbio are cleared with it because ssl owned them.
void handshake_finish(const std::shared_ptr<Conn>& c, const std::shared_ptr<Handshake>& hs, Status status) {
  if (hs->finished) return;
  hs->finished = true;
  hs->timer.cancel();
  if (!status) {
    c->ssl.reset();
    c->rbio = c->wbio = nullptr;
  }
  hs->done(std::move(status));
}

// Advances the handshake as far as the received bytes allow, then waits for more and calls itself
// again. Writing into a memory BIO does not wait for the network, so WANT_READ is the one result
// that means "go on"; any other error ends the attempt.
void handshake_step(const std::shared_ptr<Conn>& c, const std::shared_ptr<Handshake>& hs) {
  // SSL_get_error also looks at the thread's error queue, and the I/O threads serve many
  // connections, so an error left there by another one would be misread as this one's.
  ERR_clear_error();
  const int r = SSL_do_handshake(c->ssl.get());
  const int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(c->ssl.get(), r);
  std::string text;
  if (r != 1 && err != SSL_ERROR_WANT_READ) text = last_tls_error(c->ssl.get(), "the secure handshake failed");
  // This has to come before handshake_finish, which frees the BIOs on failure.
  flush_tls(c);  // handshake messages, or the alert of a failure
  if (r == 1) return handshake_finish(c, hs, {});
  if (err != SSL_ERROR_WANT_READ)
    return handshake_finish(c, hs, fail(handshake_failure(c->verifier->seen_fingerprint(), text)));
  c->socket.async_read_some(
      asio::buffer(c->inbuf), asio::bind_executor(c->strand, [c, hs](std::error_code ec, std::size_t n) {
        if (hs->finished) return;
        // Tested before ec, because the timer's cancel arrives here as an ordinary "aborted"
        // error.
        if (hs->timed_out) return handshake_finish(c, hs, fail("the secure connection timed out"));
        if (ec == asio::error::eof)
          return handshake_finish(c, hs, fail("the server closed the connection during the secure handshake"));
        if (ec) return handshake_finish(c, hs, fail(ec.message()));
        BIO_write(c->rbio, c->inbuf.data(), static_cast<int>(n));
        handshake_step(c, hs);
      }));
}

// Runs a TLS client handshake over the connection's socket (on its strand).
void tls_wrap(const std::shared_ptr<Conn>& c, std::optional<std::string> pin, std::chrono::milliseconds limit,
              std::function<void(Status)> done) {
  // Everything is built in locals and moved into the connection only when complete, so a failure
  // up to that point leaves the connection without an engine.
  auto verifier = std::make_unique<Verifier>();
  verifier->pin = std::move(pin);
  auto ctx = client_context(*verifier);
  if (!ctx) return done(fail(ctx.error()));
  SslPtr ssl(SSL_new(ctx->get()));
  if (!ssl) return done(fail(last_tls_error(nullptr, "the secure connection could not be made")));
  if (auto named = name_connection(ssl.get(), c->host); !named) return done(named);
  BIO* rbio = BIO_new(BIO_s_mem());
  BIO* wbio = BIO_new(BIO_s_mem());
  if (!rbio || !wbio) {
    // ssl owns the BIOs only after SSL_set_bio, so until then they are freed by hand; BIO_free
    // accepts null.
    BIO_free(rbio);
    BIO_free(wbio);
    return done(fail("the secure connection could not be made"));
  }
  // An empty rbio then means "try again later", which the engine reports as WANT_READ, and not the
  // end of the stream.
  BIO_set_mem_eof_return(rbio, -1);
  SSL_set_bio(ssl.get(), rbio, wbio);
  SSL_set_connect_state(ssl.get());
  c->verifier = std::move(verifier);
  c->ctx = std::move(*ctx);
  c->ssl = std::move(ssl);
  c->rbio = rbio;
  c->wbio = wbio;

  auto hs = std::make_shared<Handshake>(c->strand);
  hs->done = std::move(done);
  hs->timer.expires_after(limit);
  // The limit covers the whole handshake, not each read. The finished test catches a timer whose
  // handler was already queued when it was cancelled.
  hs->timer.async_wait([c, hs](std::error_code ec) {
    if (ec || hs->finished) return;
    hs->timed_out = true;
    std::error_code ignored;
    c->socket.cancel(ignored);
  });
  handshake_step(c, hs);
}

// ---- reading ----

void finish_read(const std::shared_ptr<Conn>& c, const Respond& respond, Reply reply) {
  // release only posts the next reader to the strand, so that one starts after respond has
  // returned.
  c->reader.release(c->strand);
  respond(std::move(reply));
}

// Fills buf with as much as can be had without waiting and waits only while it has nothing. If
// three records of 16384 bytes have arrived and max is 262144, one answer carries all 49152. An
// empty answer stands for the end of the stream.
void tls_read(const std::shared_ptr<Conn>& c, std::shared_ptr<Bytes> buf, Respond respond) {
  const std::size_t max = buf->size();
  std::size_t got = 0;
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(c->ssl.get(), buf->data() + got, static_cast<int>(max - got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      if (got == max) break;
      continue;
    }
    const int err = SSL_get_error(c->ssl.get(), n);
    if (err == SSL_ERROR_WANT_READ) {
      if (feed_available(*c)) continue;
      if (got > 0) break;
      // Reading can make the engine produce output of its own, such as the reply to a key update,
      // which must leave before waiting for the server.
      flush_tls(c);
      c->socket.async_read_some(
          asio::buffer(c->inbuf),
          asio::bind_executor(c->strand, [c, buf, respond](std::error_code ec, std::size_t k) {
            if (c->closed || ec == asio::error::eof) return finish_read(c, respond, Reply::raw({}));
            if (ec) return finish_read(c, respond, Reply::failure(ec.message()));
            BIO_write(c->rbio, c->inbuf.data(), static_cast<int>(k));
            // buf still has its full size, since it is shrunk only just before the answer, so the
            // new call sees the same max. One network read may hold just part of a record, and
            // then it waits again.
            tls_read(c, buf, respond);
          }));
      return;
    }
    if (err == SSL_ERROR_ZERO_RETURN) break;  // the server's close notification
    std::string text = last_tls_error(c->ssl.get(), "the secure connection failed");
    // Bytes already decrypted are delivered, and the failure is left out of this answer.
    if (got > 0) break;
    flush_tls(c);
    return finish_read(c, respond, Reply::failure(std::move(text)));
  }
  flush_tls(c);
  buf->resize(got);
  finish_read(c, respond, Reply::raw(std::move(*buf)));
}

void plain_read(const std::shared_ptr<Conn>& c, std::shared_ptr<Bytes> buf, Respond respond) {
  c->socket.async_read_some(
      asio::buffer(*buf), asio::bind_executor(c->strand, [c, buf, respond](std::error_code ec, std::size_t n) {
        if (c->closed || ec == asio::error::eof) return finish_read(c, respond, Reply::raw({}));
        if (ec) return finish_read(c, respond, Reply::failure(ec.message()));
        std::size_t got = n;
        // Whatever else has arrived goes into the same answer.
        while (got < buf->size()) {
          std::error_code e;
          const std::size_t avail = c->socket.available(e);
          // An error here is not reported, because the bytes already read must still be delivered.
          if (e || avail == 0) break;
          const std::size_t k =
              c->socket.read_some(asio::buffer(buf->data() + got, std::min(avail, buf->size() - got)), e);
          if (e || k == 0) break;
          got += k;
        }
        buf->resize(got);
        finish_read(c, respond, Reply::raw(std::move(*buf)));
      }));
}

}  // namespace

std::size_t read_size(std::optional<std::uint64_t> max) {
  if (!max) return kDefaultRead;
  // An empty answer means the end of the stream, so a read must ask for at least one byte.
  if (*max == 0) return 1;
  return *max > kMaxRead ? kMaxRead : static_cast<std::size_t>(*max);
}

std::optional<std::uint64_t> parse_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
    // Tests before multiplying, so value cannot wrap. At 1844674407370955161 a further 5 gives
    // exactly UINT64_MAX and passes, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Net::Net(unsigned threads, Timeouts timeouts) : timeouts_(timeouts), work_(asio::make_work_guard(io_)) {
  // The work guard keeps run() from returning while no connection has anything to do.
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Net::~Net() {
  work_.reset();
  io_.stop();
  // No handler runs any more once the threads are joined, so the connections can go. A thread
  // cannot join itself, so the object must not be destroyed from one of its own I/O threads.
  for (auto& t : threads_) t.join();
  std::lock_guard lock(mutex_);
  table_.clear();
}

Result<std::shared_ptr<Conn>> Net::get(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = table_.find(id);
  if (it == table_.end()) return fail(kClosed);
  // The caller gets a share in the connection, so it stays alive through an operation even if
  // close removes its id meanwhile.
  return it->second;
}

std::uint64_t Net::insert(std::shared_ptr<Conn> conn) {
  // Ids start at 1, and a closed connection's id is not given out again.
  const std::uint64_t id = counter_.fetch_add(1) + 1;
  std::lock_guard lock(mutex_);
  table_.emplace(id, std::move(conn));
  return id;
}

void Net::connect(std::string host, std::uint16_t port, bool tls, std::optional<std::string> pin, Respond respond) {
  if (host.empty() || port == 0) return respond(Reply::failure("no server to connect to"));
  auto c = std::make_shared<Conn>(io_, host);
  struct Op {
    explicit Op(const Strand& s) : resolver(s), timer(s) {}
    tcp::resolver resolver;
    asio::steady_timer timer;
    bool timed_out = false;
    bool connected = false;
  };
  auto op = std::make_shared<Op>(c->strand);
  const std::string where = host + ":" + std::to_string(port);
  const std::string silent = host + " did not answer on port " + std::to_string(port);

  asio::post(c->strand, [this, c, op, port, tls, pin = std::move(pin), respond = std::move(respond), where,
                         silent]() mutable {
    // One time limit covers the name look-up and all the addresses tried after it.
    op->timer.expires_after(timeouts_.connect);
    op->timer.async_wait([c, op](std::error_code ec) {
      if (ec || op->connected) return;
      op->timed_out = true;
      op->resolver.cancel();
      std::error_code ignored;
      // Closing, rather than cancelling, is what tells connect_each to stop instead of trying the
      // next address.
      c->socket.close(ignored);
    });
    op->resolver.async_resolve(
        c->host, std::to_string(port),
        asio::bind_executor(c->strand, [this, c, op, tls, pin = std::move(pin), respond = std::move(respond), where,
                                        silent](std::error_code ec, tcp::resolver::results_type results) mutable {
          // Comes before the test of ec, since a time-out also shows up as an error and would be
          // reported as an unreachable server.
          if (op->timed_out) return respond(Reply::failure(silent));
          if (ec) {
            op->connected = true;  // stops the timer's work
            op->timer.cancel();
            return respond(Reply::failure("could not reach " + where + " (" + ec.message() + ")"));
          }
          connect_each(
              c, results, results.begin(), {},
              [this, c, op, tls, pin = std::move(pin), respond = std::move(respond), where,
               silent](std::error_code ec, bool unopened) mutable {
                if (op->timed_out) return respond(Reply::failure(silent));
                op->connected = true;
                op->timer.cancel();
                if (ec) return respond(Reply::failure("could not reach " + where + " (" + (unopened ? system_text(ec) : ec.message()) + ")"));
                std::error_code ignored;
                c->socket.set_option(tcp::no_delay(true), ignored);
                // The direct read_some calls and the write in close then return at once with an
                // error where they would otherwise hold up an I/O thread.
                c->socket.non_blocking(true, ignored);
                if (!tls) return respond(Reply::json(insert(c)));
                tls_wrap(c, std::move(pin), timeouts_.handshake, [this, c, respond](Status wrapped) {
                  if (!wrapped) {
                    std::error_code e;
                    c->socket.close(e);
                    return respond(Reply::failure(wrapped.error()));
                  }
                  respond(Reply::json(insert(c)));
                });
              });
        }));
  });
}

void Net::starttls(std::uint64_t id, std::optional<std::string> pin, Respond respond) {
  auto found = get(id);
  if (!found) return respond(Reply::failure(found.error()));
  auto c = *found;
  const auto limit = timeouts_.handshake;
  asio::post(c->strand, [c, pin = std::move(pin), respond = std::move(respond), limit]() mutable {
    // Waits for a pending read and then a pending write to end, so no plain bytes mix with the
    // handshake. Only this method takes both gates, so the two cannot be held crosswise.
    c->reader.acquire([c, pin, respond, limit] {
      c->writer.acquire([c, pin, respond, limit] {
        auto done = [c, respond](Reply reply) {
          c->writer.release(c->strand);
          c->reader.release(c->strand);
          respond(std::move(reply));
        };
        // Tested only now, because the connection may have been closed or secured while this
        // waited for the gates.
        if (c->closed || c->broken) return done(Reply::failure(kClosed));
        if (c->ssl) return done(Reply::failure("that connection is already secure"));
        tls_wrap(c, pin, limit, [c, done](Status wrapped) {
          if (!wrapped) {
            // Part of the handshake may already have been exchanged, so the stream cannot go back
            // to plain use. The id stays in the table until close; reads on it answer empty and
            // writes fail.
            c->broken = true;
            std::error_code e;
            c->socket.close(e);
            return done(Reply::failure(wrapped.error()));
          }
          done(Reply::json(nullptr));
        });
      });
    });
  });
}

void Net::read(std::uint64_t id, std::size_t max, Respond respond) {
  auto found = get(id);
  if (!found) return respond(Reply::failure(found.error()));
  auto c = *found;
  asio::post(c->strand, [c, max, respond = std::move(respond)]() mutable {
    if (c->closed) return respond(Reply::raw({}));
    c->reader.acquire([c, max, respond] {
      if (c->closed || c->broken) return finish_read(c, respond, Reply::raw({}));
      auto buf = std::make_shared<Bytes>(max);
      if (c->ssl) tls_read(c, std::move(buf), respond);
      else plain_read(c, std::move(buf), respond);
    });
  });
}

void Net::write(std::uint64_t id, Bytes bytes, Respond respond) {
  auto found = get(id);
  if (!found) return respond(Reply::failure(found.error()));
  auto c = *found;
  // std::function copies what it captures, so the bytes sit behind a shared pointer and are not
  // copied along.
  auto data = std::make_shared<Bytes>(std::move(bytes));
  asio::post(c->strand, [c, data, respond = std::move(respond)]() mutable {
    c->writer.acquire([c, data, respond] {
      auto done = [c, respond](Reply reply) {
        c->writer.release(c->strand);
        respond(std::move(reply));
      };
      if (c->closed || c->broken) return done(Reply::failure(kClosed));
      // Kept for the answer, which counts the caller's bytes and not the longer encrypted form;
      // data may be moved away below.
      const std::size_t length = data->size();
      if (length == 0) return done(Reply::json(0));
      auto sent = [c, done, length](std::error_code ec) {
        if (!ec) return done(Reply::json(length));
        done(Reply::failure(c->closed ? std::string(kClosed) : ec.message()));
      };
      if (!c->ssl) return send_raw(c, std::move(*data), sent);
      ERR_clear_error();
      if (SSL_write(c->ssl.get(), data->data(), static_cast<int>(length)) <= 0)
        return done(Reply::failure(last_tls_error(c->ssl.get(), "the secure connection failed")));
      // TLS numbers its records, so they must be sent in the order they were sealed. Sealing and
      // queueing happen in one strand task, so output flushed by a read cannot slip in between.
      send_raw(c, take_output(*c), sent);
    });
  });
}

void Net::close(std::uint64_t id) {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard lock(mutex_);
    auto it = table_.find(id);
    if (it == table_.end()) return;
    c = std::move(it->second);
    table_.erase(it);
  }
  asio::post(c->strand, [c] {
    // Set before the cancel, so that the aborted handlers see it and answer as closed instead of
    // reporting an error.
    c->closed = true;
    std::error_code ignored;
    // A write in flight may have sent half a record, and a closing notice put after it would
    // corrupt the stream, so it is left out then. A running starttls holds the writer gate and is
    // covered too.
    const bool writing = c->writer.busy() || c->sending;
    // Pending reads answer empty, pending writes fail.
    c->socket.cancel(ignored);
    if (!writing && c->ssl && !c->broken) {
      ERR_clear_error();
      SSL_shutdown(c->ssl.get());
      Bytes notice = take_output(*c);
      if (!notice.empty()) asio::write(c->socket, asio::buffer(notice), ignored);
    }
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
  });
}

}  // namespace varnoke::net
