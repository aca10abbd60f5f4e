// Whole files written: a buffer written out in full, a file written in place,
// and a file replaced through a temporary file beside it that is renamed over
// it, so that nothing ever finds half a file. Every file write of the program
// goes through here (whole-file reads: regular_file.hpp). The errors are the
// system's text alone; callers put their own context in front.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <string_view>

#include <sys/types.h>

namespace vestrel {

// Writes the whole buffer to an open descriptor; a write interrupted by a
// signal is repeated, and a write that takes no byte fails with "failed to
// write whole buffer".
Status write_all(int fd, std::string_view data);

// Writes the bytes in place: the file is created with `new_bits` under the
// process's file-creation mask, or truncated (an existing file keeps its
// bits). No temporary file.
Status write_file(const std::filesystem::path& path, std::string_view bytes, mode_t new_bits = 0666);

// The same for a file only its owner may read and write (it holds tokens): a
// new file is created with 0600, an existing one is truncated and set to 0600.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);

// The file a write to `path` replaces: the path itself, or, when it is a
// symbolic link, the file at the end of the link chain (which need not exist
// yet).
Result<std::filesystem::path> link_chain_end(std::filesystem::path path);

// Permission bits of a new file: exactly `bits`, or `bits` under the
// process's file-creation mask.
struct NewFileMode {
    mode_t bits = 0600;
    bool exact = true;
};

// Writes the content to the temporary file `tmp` and through to the disk.
// Whatever stands under its name (a stale temporary file, a symbolic link to
// anywhere) is removed first, and the file is created anew without following
// links, so nothing but the new file is written.
Status write_temp_file(const std::filesystem::path& tmp, std::string_view content, NewFileMode mode);

// Flushes a folder's entries (a rename or a new name) to the disk, as far as
// the system allows; a folder that cannot be opened or flushed is ignored.
void sync_folder(const std::filesystem::path& folder);

// Replaces `target` (a symbolic link there is replaced, not followed) with a
// file of the content: written to `tmp` (write_temp_file), renamed over the
// target, the folder flushed. When anything fails the target is as it was
// and the temporary file is gone.
Status replace_file(const std::filesystem::path& target, const std::filesystem::path& tmp, std::string_view content,
                    NewFileMode mode);

}  // namespace vestrel
