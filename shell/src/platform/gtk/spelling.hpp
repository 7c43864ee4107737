#pragma once
// The web view's own spelling checker, used when the user hands checking to
// the computer: on, with the languages of the installed Hunspell
// dictionaries (Debian's hunspell-<language> packages). The page switches it
// per editor with the body's spellcheck attribute.

#include <filesystem>
#include <string>
#include <vector>

#include <webkit/webkit.h>

namespace varnoke::gtk {

// Language names (such as en_US or el_GR) of the .dic files in `dir`, sorted.
std::vector<std::string> installed_spelling_languages(const std::filesystem::path& dir = "/usr/share/hunspell");

// Turns spelling on for the context when any dictionary is installed.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace varnoke::gtk
