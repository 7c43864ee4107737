/*
 * Answers the page's requests to store, read and delete a secret. Arguments are read first, so a
 * bad key is reported even when the store marker is absent; the marker is then checked before the
 * Secret Service is called. A failure keeps its own text in the reply.
 */
#include "lib/secrets_commands.hpp"

#include "lib/secrets.hpp"

namespace varnoke {

namespace {

constexpr char kNoStore[] = "Couldn't access platform secure storage: the secrets store is not set up";

}  // namespace

Reply secret_set_command(Context& ctx, const Request& req) {
  Args args(req);
  auto key = args.string("key");
  if (!key) return Reply::failure(key.error());
  auto value = args.string("value");
  if (!value) return Reply::failure(value.error());
  if (!ctx.states.secrets) return Reply::failure(kNoStore);
  return Reply::of(secret_set(*key, *value));
}

Reply secret_get_command(Context& ctx, const Request& req) {
  Args args(req);
  auto key = args.string("key");
  if (!key) return Reply::failure(key.error());
  if (!ctx.states.secrets) return Reply::failure(kNoStore);
  auto found = secret_get(*key);
  if (!found) return Reply::failure(found.error());
  // An absent secret is a success with null, so the page can tell it from an empty text.
  return *found ? Reply::json(**found) : Reply::json(nullptr);
}

Reply secret_delete_command(Context& ctx, const Request& req) {
  Args args(req);
  auto key = args.string("key");
  if (!key) return Reply::failure(key.error());
  if (!ctx.states.secrets) return Reply::failure(kNoStore);
  return Reply::of(secret_delete(*key));
}

}  // namespace varnoke
