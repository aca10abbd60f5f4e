// What a save stands on in the store tests: the bytes a file holds now, as
// the program would have read them.
#pragma once

#include "config/save.hpp"

#include "fs_test_util.hpp"

#include <filesystem>

namespace vestrel::config::testing {

// The file's bytes as read by the program (none: no regular file), not its
// own.
inline FileBase read_base(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return FileBase{};
    return FileBase{file_digest(slurp(file)), false};
}

// Bytes the program wrote itself.
inline FileBase own_base(std::string_view bytes) { return FileBase{file_digest(bytes), true}; }

}  // namespace vestrel::config::testing
