// Commands over the desktop's services: notices, opening and saving files,
// printing, the data folder.
#pragma once

#include <filesystem>

#include "lib/context.hpp"
#include "lib/reply.hpp"
#include "lib/result.hpp"

namespace varnoke {

inline constexpr const char* kMayNotOpen =
    "Programs and scripts can't be opened from an email. Save it first if you trust it.";

// Writes `bytes` as `name` in a new folder under `opened` (named by the time
// in nanoseconds). The folder is made exclusively and the file with O_EXCL,
// so two opens in the same instant never share or overwrite a copy.
Result<std::filesystem::path> write_opened_copy(const std::filesystem::path& opened, const std::string& name,
                                                const Bytes& bytes);

void notify(Context& ctx, Request&& req, Respond respond);       // sync
void open_file(Context& ctx, Request&& req, Respond respond);    // async
void save_file(Context& ctx, Request&& req, Respond respond);    // async
void print_page(Context& ctx, Request&& req, Respond respond);   // sync
Reply data_folder(Context& ctx, const Request& req);             // sync
void reveal_data(Context& ctx, Request&& req, Respond respond);  // sync

}  // namespace varnoke
