/*
 * Sets up the client side of a TLS connection and turns its failures into text. A caller builds a
 * context with client_context and names the peer with name_connection before the handshake; during
 * it OpenSSL calls verify_certificate, which leaves the leaf's fingerprint in the Verifier. After
 * a failure, last_tls_error supplies the text and handshake_failure joins that fingerprint to it.
 * The root store is shared between contexts, while the Verifier is held by raw pointer and must
 * outlive the connection.
 */
#include "net/tls.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <asio/ip/address.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace varnoke::net {

// The default for builds without test roots; a test build links a
// definition of its own.
__attribute__((weak)) std::string_view extra_roots_pem() { return {}; }

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hex(const unsigned char* bytes, std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

// X509_digest hashes the DER form, so the result equals fingerprint() of the same certificate's
// bytes. A failed digest gives an empty string, which pin_matches refuses.
std::string fingerprint_of(X509* cert) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha256(), md.data(), &len) != 1) return {};
  return hex(md.data(), len);
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Adds every certificate of a PEM text to the store; answers how many.
int add_pem(X509_STORE* store, std::string_view pem) {
  if (pem.empty()) return 0;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return 0;
  int added = 0;
  // Reading stops at the first certificate that does not parse, so those after a damaged one are
  // not added. The store takes its own reference, hence the free after adding.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the text reads as a PEM error
  BIO_free(bio);
  return added;
}

// The trust anchors, parsed once and shared by every handshake.
X509_STORE* root_store() {
  static X509_STORE* const store = [] {
    X509_STORE* s = X509_STORE_new();
    if (s) {
      add_pem(s, builtin_roots_pem());
      add_pem(s, extra_roots_pem());
    }
    return s;
  }();
  return store;
}

// Replaces OpenSSL's chain check: the standard check first, the trusted
// fingerprint only when that refuses.
int verify_certificate(X509_STORE_CTX* ctx, void* arg) {
  auto* verifier = static_cast<Verifier*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (leaf) {
    std::lock_guard lock(verifier->mutex);
    // Recorded before the chain check, so a refused handshake can still report which certificate
    // was shown.
    verifier->seen = fingerprint_of(leaf);
  }
  if (X509_verify_cert(ctx) == 1) return 1;
  if (leaf && verifier->pin) {
    // seen_fingerprint locks the mutex again, so the lock above has to end with its block first;
    // std::mutex is not recursive. A match overrides any refusal, an expired certificate or a
    // wrong name included.
    if (pin_matches(*verifier->pin, verifier->seen_fingerprint().value_or(""))) {
      // Clears the error X509_verify_cert left behind; otherwise SSL_get_verify_result would still
      // report it after an accepted handshake.
      X509_STORE_CTX_set_error(ctx, X509_V_OK);
      return 1;
    }
  }
  return 0;
}

bool dns_label_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }

}  // namespace

std::string fingerprint(std::string_view der) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_Digest(der.data(), der.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) return {};
  return hex(md.data(), len);
}

bool pin_matches(std::string_view pin, std::string_view seen) {
  if (pin.size() != seen.size() || seen.empty()) return false;
  for (std::size_t i = 0; i < pin.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(pin[i])) != std::tolower(static_cast<unsigned char>(seen[i])))
      return false;
  }
  return true;
}

std::string handshake_failure(const std::optional<std::string>& seen, const std::string& text) {
  if (seen && !seen->empty() && lower(text).find("certificate") != std::string::npos)
    return "CERT:" + *seen + ":" + text;
  return text;
}

NameKind server_name_kind(std::string_view host) {
  std::error_code ec;
  (void)asio::ip::make_address(std::string(host), ec);
  if (!ec) return NameKind::Ip;
  std::string_view name = host;
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return NameKind::Invalid;
  bool all_digits_last = true;
  std::size_t start = 0;
  // The <= lets a name that still ends in a dot yield one more, empty label: "a.." loses one dot
  // above, and the other makes it Invalid here.
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return NameKind::Invalid;
    if (!std::ranges::all_of(label, [](char c) { return dns_label_char(static_cast<unsigned char>(c)); }))
      return NameKind::Invalid;
    all_digits_last = std::ranges::all_of(label, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    start = dot + 1;
  }
  // A name whose last label is all digits would be read as a (bad) address.
  if (all_digits_last) return NameKind::Invalid;
  return NameKind::Dns;
}

Result<SslCtxPtr> client_context(Verifier& verifier) {
  X509_STORE* store = root_store();
  if (!store) return fail("the certificate roots could not be loaded");
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return fail(last_tls_error(nullptr, "the TLS client could not be made"));
  SSL_CTX* native = ctx.get();
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
    return fail("the TLS versions could not be set");
  // SSL_CTX_set_cert_store takes over one reference and SSL_CTX_free drops it. Without this extra
  // one, freeing the first context would free the store the others share.
  X509_STORE_up_ref(store);
  SSL_CTX_set_cert_store(native, store);
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(native, verify_certificate, &verifier);
  return ctx;
}

std::string last_tls_error(SSL* ssl, const std::string& fallback) {
  // ERR_get_error takes the oldest entry off this thread's queue; the rest is cleared so that a
  // later call does not report a stale failure.
  const unsigned long last = ERR_get_error();  // the earliest is the cause
  ERR_clear_error();
  std::string text;
  if (last != 0) {
    const char* reason = ERR_reason_error_string(last);
    text = reason ? reason : "error " + std::to_string(ERR_GET_REASON(last));
  }
  if (ssl) {
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) {
      // Gives texts such as "certificate verify failed: certificate has expired"; the word
      // "certificate" is what handshake_failure looks for.
      if (text.empty()) text = "certificate verify failed";
      text += ": ";
      text += X509_verify_cert_error_string(verified);
    }
  }
  return text.empty() ? fallback : text;
}

Status name_connection(SSL* ssl, std::string_view host) {
  const std::string name(host);
  switch (server_name_kind(host)) {
    case NameKind::Invalid:
      return fail(name + " is not a server name");
    case NameKind::Ip:
      // An address is checked against the certificate's IP entries and gets no SNI, which carries
      // DNS names only.
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1)
        return fail(name + " is not a server name");
      return {};
    case NameKind::Dns:
      // The first call tells the server which name is wanted, the second sets the name the chain
      // check compares with the certificate.
      if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 || SSL_set1_host(ssl, name.c_str()) != 1)
        return fail(name + " is not a server name");
      return {};
  }
  return {};
}

}  // namespace varnoke::net
