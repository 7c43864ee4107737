// The answer to one command: a JSON value, raw bytes, an error text, or
// "not found" for a name that is no command.
#pragma once

#include <functional>
#include <string>

#include "lib/request.hpp"

namespace varnoke {

struct Reply {
  enum class Kind { Json, Bytes, Error, NotFound };
  Kind kind = Kind::Json;
  Json value;
  Bytes bytes;
  std::string error;
  // A JSON answer already written as text (the rows of a query), sent in
  // place of `value` when it is set.
  std::string json_text;

  static Reply json(Json v) { return Reply{Kind::Json, std::move(v), {}, {}, {}}; }
  static Reply json_written(std::string text) { return Reply{Kind::Json, nullptr, {}, {}, std::move(text)}; }
  static Reply raw(Bytes b) { return Reply{Kind::Bytes, nullptr, std::move(b), {}, {}}; }
  static Reply failure(std::string text) { return Reply{Kind::Error, nullptr, {}, std::move(text), {}}; }
  static Reply not_found(const std::string& name) {
    return Reply{Kind::NotFound, nullptr, {}, "Command " + name + " not found", {}};
  }

  // A Result of a JSON-convertible value as a reply.
  template <class T>
  static Reply of(const Result<T>& r) {
    if (!r) return failure(r.error());
    if constexpr (std::is_same_v<T, void>) return json(nullptr);
    else if constexpr (std::is_same_v<T, Bytes>) return raw(*r);
    else return json(Json(*r));
  }
  // The same, moving the value: bytes read from a file are not copied.
  template <class T>
  static Reply of(Result<T>&& r) {
    if (!r) return failure(std::move(r.error()));
    if constexpr (std::is_same_v<T, void>) return json(nullptr);
    else if constexpr (std::is_same_v<T, Bytes>) return raw(std::move(*r));
    else return json(Json(std::move(*r)));
  }
};

// Called exactly once with the answer, on any thread; the platform brings it
// back to wherever it must be delivered.
using Respond = std::function<void(Reply)>;

}  // namespace varnoke
