// The rules for names and paths that come from the page.
#include <gtest/gtest.h>

#include "files/names.hpp"

namespace varnoke {
namespace {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(CleanName, MapsTrimsAndCuts) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
  const std::string e_acute = "\xC3\xA9";         // two bytes
  struct Case {
    std::string name;
    std::string cleaned;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b:c?.txt", "a_b_c_.txt"},
      {"\\*\"<>|", "______"},
      {"  ..hidden.txt ", "hidden.txt"},
      {"...", "attachment"},
      {"   ", "attachment"},
      {"", "attachment"},
      {"a\tb", "a_b"},
      // Tabs and line breaks became "_" before the trim.
      {"\tname\n", "_name_"},
      {std::string("a\0b", 3), "a_b"},
      {"x\x7F" "y\xC2\x85z\xC2\xA0", "x_y_z"},  // DEL, U+0085 control, trailing NO-BREAK SPACE trimmed
      {"\xE3\x80\x80name\xE2\x80\x83", "name"},   // IDEOGRAPHIC SPACE, EM SPACE
      // White space after the removed dots stays.
      {". x", " x"},
      {"..", "attachment"},
      {repeat("a", 300), repeat("a", 180)},
      // 180 characters, not bytes...
      {repeat(e_acute, 200), repeat(e_acute, 127)},
      // ...and no more than 255 bytes, cut between characters.
      {repeat(emoji, 200), repeat(emoji, 63)},
      {repeat("a", 100) + repeat(emoji, 100), repeat("a", 100) + repeat(emoji, 38)},
      {repeat("a", 170) + repeat(e_acute, 20), repeat("a", 170) + repeat(e_acute, 10)},
      // Broken UTF-8 is read as U+FFFD.
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_name(c.name), c.cleaned) << c.name;
}

TEST(MayOpen, RefusesProgramsAndScripts) {
  struct Case {
    std::string name;
    bool open;
  };
  const Case cases[] = {
      {"invoice.PDF", true},
      {"setup.EXE", false},
      {"script.applescript", false},
      {"README", false},
      {"archive.tar", true},
      {"archive.tar.gz", true},
      {"photo.", true},
      {"x.settingcontent-ms", false},
      {"x.appref-ms", false},
      {"exe", false},
      {"notes.exe.txt", true},
      {"a.Js", false},
      {"run.sh", false},
      {"tool.psm1", false},
      // Launchers, packages and scripts of a Linux desktop.
      {"App.desktop", false},
      {"Tool.AppImage", false},
      {"installer.run", false},
      {"firmware.bin", false},
      {"pkg.deb", false},
      {"pkg.rpm", false},
      {"pkg.snap", false},
      {"org.app.flatpakref", false},
      {"repo.flatpakrepo", false},
      {"x.bash", false},
      {"x.zsh", false},
      {"x.csh", false},
      {"x.ksh", false},
      {"x.fish", false},
      {"x.pl", false},
      {"x.py", false},
      {"x.rb", false},
      // KELVIN SIGN lower-cases to k.
      {"link.LN\xE2\x84\xAA", false},
      {"page.html", true},
      {"data.json", true},
      {"x.desktop.txt", true},
  };
  for (const Case& c : cases) EXPECT_EQ(may_open(c.name), c.open) << c.name;
}

TEST(SafeRel, KeepsOrdinaryNamesAndRefusesTheRest) {
  struct Case {
    std::string path;
    std::string rel;  // empty when refused
  };
  const Case cases[] = {
      {"INBOX/cur/1.eml", "INBOX/cur/1.eml"},
      {"a/./b", "a/b"},
      {"a//b/", "a/b"},
      {"a/.", "a"},
      {".x", ".x"},
      {"a/..b", "a/..b"},
      {"..x/y", "..x/y"},
      {"a b/%41#", "a b/%41#"},
      {"", ""},
      {"/etc/passwd", ""},
      {"/", ""},
      {"//a", ""},
      {"../x", ""},
      {"a/../b", ""},
      {"a/..", ""},
      {"..", ""},
      {"./a", ""},
      {".", ""},
      {"./", ""},
      {"a\\b", ""},
      {std::string("a\0b", 3), ""},
  };
  for (const Case& c : cases) {
    auto r = safe_rel(c.path);
    if (c.rel.empty()) {
      ASSERT_FALSE(r) << c.path << " gave " << *r;
      EXPECT_EQ(r.error(), "not a usable path: " + c.path);
    } else {
      ASSERT_TRUE(r) << c.path;
      EXPECT_EQ(*r, c.rel);
    }
  }
}

}  // namespace
}  // namespace varnoke
