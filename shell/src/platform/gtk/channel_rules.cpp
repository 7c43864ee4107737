/*
 * Decides on plain text and sizes, keeping no changing state between calls. A call posted as text
 * passes through read_message_call, then message_request, and its result returns through
 * message_answer; a call made by address has its name taken by ipc_command. The origin and
 * navigation checks both rest on on_app_origin.
 */
#include "platform/gtk/channel_rules.hpp"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace varnoke::gtk {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

// Only `s` is lowered, so `prefix` must already be in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::optional<std::string> ipc_command(std::string_view encoded_path) {
  constexpr std::string_view prefix = "/ipc/";
  if (!encoded_path.starts_with(prefix)) return std::nullopt;
  std::string_view name = encoded_path.substr(prefix.size());
  // Tested before decoding: a literal slash refuses the path, while "%2F" passes and becomes part
  // of the name.
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  return to_valid_utf8(percent_decode(name));
}

bool on_app_origin(std::string_view uri) {
  // The origin must be followed by the path: "varnoke://localhost.evil/"
  // or "varnoke://localhost:1/" are other origins.
  return uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/';
}

bool from_app_origin(std::optional<std::string_view> origin, std::optional<std::string_view> referer) {
  if (origin) return *origin == kOrigin;
  return referer && on_app_origin(*referer);
}

bool may_navigate(std::string_view uri) {
  if (on_app_origin(uri)) return true;
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (starts_with_ci(uri, "data:")) return true;
  constexpr std::string_view blob = "blob:";
  return uri.starts_with(blob) && on_app_origin(uri.substr(blob.size()));
}

std::optional<MessageCall> read_message_call(std::string_view text, std::string_view key) {
  const auto first = text.find('\n');
  // The length test comes first because CRYPTO_memcmp reads key.size() bytes from both sides; its
  // time does not depend on where they differ.
  if (key.empty() || first == std::string_view::npos || first != key.size() ||
      CRYPTO_memcmp(text.data(), key.data(), key.size()) != 0)
    return std::nullopt;
  const auto second = text.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // The body stays a view into `text`, which must outlive the call; further line feeds belong to
  // it.
  return MessageCall{to_valid_utf8(percent_decode(text.substr(first + 1, second - first - 1))),
                     text.substr(second + 1)};
}

Result<Request> message_request(const MessageCall& call) {
  static const HeaderList json_type{{"content-type", "application/json"}};
  return build_request(call.command, json_type, Bytes(call.body.begin(), call.body.end()));
}

std::string message_answer(Answer answer) {
  // An answer with another status must hold text, or std::get throws.
  if (answer.status != 200) return "!" + std::get<std::string>(std::move(answer.body));
  if (auto* text = std::get_if<std::string>(&answer.body)) return "=" + *text;
  const auto& bytes = std::get<Bytes>(answer.body);
  // Room for the mark, four characters per started group of three bytes, and the NUL that
  // EVP_EncodeBlock adds: 4 bytes need 1 + 8 + 1 = 10, and the resize leaves 9.
  std::string out(1 + 4 * ((bytes.size() + 2) / 3) + 1, '#');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + 1), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(1 + static_cast<std::size_t>(n));
  return out;
}

std::optional<std::size_t> next_body_read(std::size_t filled, std::size_t limit) {
  constexpr std::size_t kFirstRead = 256u << 10;
  constexpr std::size_t kLargestRead = 8u << 20;
  if (filled > limit) return std::nullopt;
  // With a limit of 100 MiB, an empty body asks for 256 KiB, 1 MiB filled asks for 1 MiB, and 20
  // MiB filled asks for 8 MiB. At exactly the limit one byte is asked for, which tells a full body
  // from one too large.
  return std::min(std::clamp(filled, kFirstRead, kLargestRead), limit - filled + 1);
}

std::string body_too_large_text(std::size_t limit) {
  const bool gib = limit % (std::size_t{1} << 30) == 0;
  return "the request is larger than " + std::to_string(gib ? limit >> 30 : limit >> 20) + (gib ? " GiB" : " MiB") +
         " and was refused";
}

}  // namespace varnoke::gtk
