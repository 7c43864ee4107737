// Build tool: turns the page's built files into the shell's asset table.
//
//   embed_assets <dist dir> <shell-global.js> <out dir>
//
// Writes <out>/assets.bin (every distinct file, Brotli-compressed, back to
// back), <out>/assets_blob.S (which includes that blob) and
// <out>/assets_table.cpp (paths, offsets, sizes and the script hashes).
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha256_b64(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  std::string out = "sha256-";
  out.append(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
  return out;
}

std::string compress(const std::string& data) {
  // The largest files (word lists) take the faster setting; the rest the best.
  int quality = data.size() > (1u << 20) ? 9 : 11;
  std::size_t cap = BrotliEncoderMaxCompressedSize(data.size());
  if (cap == 0) cap = data.size() + 1024;
  std::string out(cap, '\0');
  std::size_t size = cap;
  if (!BrotliEncoderCompress(quality, 24, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "embed_assets: compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// The inline scripts of an HTML page: the text between <script> and
// </script> of every script element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = html.find("<script", pos)) != std::string::npos) {
    auto close = html.find('>', pos);
    if (close == std::string::npos) break;
    std::string tag = html.substr(pos, close - pos);
    auto end = html.find("</script>", close);
    if (end == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos) out.push_back(html.substr(close + 1, end - close - 1));
    pos = end;
  }
  return out;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <dist dir> <shell-global.js> <out dir>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path shell_script = argv[2];
  const fs::path out = argv[3];
  fs::create_directories(out);

  std::vector<fs::path> files;
  if (fs::is_directory(dist)) {
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());

  std::string blob;
  std::map<std::string, std::pair<std::size_t, std::size_t>> stored;  // content hash -> offset, length
  std::ostringstream table;
  std::vector<std::string> hashes;
  std::string inline_hash = "sha256-";

  for (const auto& file : files) {
    std::string rel = fs::relative(file, dist).generic_string();
    rel.insert(rel.begin(), '/');
    std::string data = read_file(file);
    std::string key = sha256_b64(data);
    auto it = stored.find(key);
    if (it == stored.end()) {
      std::string packed = compress(data);
      it = stored.emplace(key, std::make_pair(blob.size(), packed.size())).first;
      blob += packed;
    }
    table << "    {" << c_string(rel) << ", {varnoke_assets_blob + " << it->second.first << ", " << it->second.second
          << "}, " << data.size() << "},\n";
    bool script = rel == "/config.js" || (rel.rfind("/assets/", 0) == 0 && rel.size() > 3 &&
                                          rel.compare(rel.size() - 3, 3, ".js") == 0);
    if (script) hashes.push_back(key);
    if (rel == "/index.html") {
      auto scripts = inline_scripts(data);
      if (!scripts.empty()) inline_hash = sha256_b64(scripts.front());
    }
  }

  {
    std::ofstream bin(out / "assets.bin", std::ios::binary);
    bin << blob;
    if (blob.empty()) bin << '\0';
  }
  {
    std::ofstream s(out / "assets_blob.S");
    s << "  .section .rodata\n  .global varnoke_assets_blob\n  .balign 16\nvarnoke_assets_blob:\n  .incbin \""
      << fs::absolute(out / "assets.bin").string() << "\"\n  .section .note.GNU-stack,\"\",@progbits\n";
  }
  std::string shell_js = fs::exists(shell_script) ? read_file(shell_script) : std::string();
  {
    std::ofstream cpp(out / "assets_table.cpp");
    cpp << "// Generated by embed_assets; do not edit.\n#include \"lib/config.hpp\"\n\n"
        << "extern \"C\" const std::uint8_t varnoke_assets_blob[];\n\nnamespace varnoke {\n\nnamespace {\n\n"
        << "const Asset kAssets[] = {\n"
        << table.str() << "    {\"\", {varnoke_assets_blob, 0}, 0},\n};\n\n"
        << "constexpr std::string_view kHashes[] = {\n";
    for (const auto& h : hashes) cpp << "    " << c_string(h) << ",\n";
    cpp << "    \"\",\n};\n\n}  // namespace\n\n"
        << "std::span<const Asset> assets() { return {kAssets, std::size(kAssets) - 1}; }\n"
        << "std::span<const std::string_view> script_hashes() { return {kHashes, std::size(kHashes) - 1}; }\n"
        << "std::string_view entry_inline_script_hash() { return " << c_string(inline_hash) << "; }\n"
        << "std::string_view shell_global_script() { return std::string_view(" << c_string(shell_js) << ", "
        << shell_js.size() << "); }\n\n}  // namespace varnoke\n";
  }
  std::cerr << "embed_assets: " << files.size() << " files, " << blob.size() << " bytes stored\n";
  return 0;
}
