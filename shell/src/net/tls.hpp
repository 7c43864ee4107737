// The TLS client of the socket bridge: built-in roots, a verifier that a
// trusted certificate fingerprint can override, and the failure texts.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

#include "lib/result.hpp"

namespace varnoke::net {

// The Mozilla roots compiled in at build time (PEM).
std::string_view builtin_roots_pem();
// Further roots of a test build; empty in every other build.
std::string_view extra_roots_pem();

// SHA-256 of a certificate's DER form as 64 lower-case hexadecimal digits.
std::string fingerprint(std::string_view der);

// Whether `pin` names the certificate with fingerprint `seen`: same length,
// equal ignoring ASCII case.
bool pin_matches(std::string_view pin, std::string_view seen);

// The text of a failed handshake: "CERT:<fingerprint>:<text>" when the
// server presented a certificate and the failure concerns a certificate,
// otherwise the library's text alone.
std::string handshake_failure(const std::optional<std::string>& seen, const std::string& text);

// How a host is named to TLS: a DNS name (sent as SNI), an IP address (no
// SNI), or neither.
enum class NameKind { Dns, Ip, Invalid };
NameKind server_name_kind(std::string_view host);

// One handshake's certificate check, shared with the TLS library's callback.
struct Verifier {
  std::optional<std::string> pin;
  std::mutex mutex;
  std::optional<std::string> seen;  // the fingerprint the verifier examined

  std::optional<std::string> seen_fingerprint() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// A client context for one handshake: TLS 1.2 and 1.3 only, the built-in
// roots, no client certificate, the certificate checked through `verifier`
// (chain, validity period; the name is set per connection).
struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
Result<SslCtxPtr> client_context(Verifier& verifier);

// The text of the TLS library's last failure on this thread (and of the
// certificate check, when that failed); `fallback` when there is none.
std::string last_tls_error(SSL* ssl, const std::string& fallback);

// Sets SNI and the expected name (DNS name or IP address) on a connection.
Status name_connection(SSL* ssl, std::string_view host);

}  // namespace varnoke::net
