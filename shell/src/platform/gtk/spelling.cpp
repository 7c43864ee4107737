/*
 * Finds the installed Hunspell dictionaries and gives their languages to the web context. With
 * none found, the context's spelling settings are left untouched.
 */
#include "platform/gtk/spelling.hpp"

#include <algorithm>
#include <regex>
#include <system_error>

namespace varnoke::gtk {

std::vector<std::string> installed_spelling_languages(const std::filesystem::path& dir) {
  // Takes names like el or en_US and passes over longer ones such as de_DE_frami.
  static const std::regex name("[a-z]{2,3}(_[A-Z]{2})?");
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const auto& path = entry.path();
    if (path.extension() != ".dic" || !std::regex_match(path.stem().string(), name)) continue;
    if (!std::filesystem::exists(std::filesystem::path(path).replace_extension(".aff"), ec)) continue;
    out.push_back(path.stem().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void enable_spell_checking(WebKitWebContext* context) {
  const auto languages = installed_spelling_languages();
  if (languages.empty()) return;
  std::vector<const char*> list;
  // These pointers borrow from languages, which must live until the call below.
  for (const auto& l : languages) list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

}  // namespace varnoke::gtk
