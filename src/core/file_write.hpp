// Whole files written so that nothing ever finds half a file and a write that
// fails (a full disk, a size limit) never costs the file it was to replace:
// the content goes to a temporary file beside the target, through to the
// disk, and only then takes the target's place. Every file write of the
// program goes through here (whole-file reads: regular_file.hpp), and every
// temporary file is named by one rule (write_temp_file). The errors are the
// system's text alone, but for a folder that refuses a new file; callers put
// their own context in front.
#pragma once

#include "core/error.hpp"
#include "core/file_stamp.hpp"

#include <filesystem>
#include <string_view>

#include <sys/types.h>

namespace vestrel {

// Writes the whole buffer to an open descriptor; a write interrupted by a
// signal is repeated, and a write that takes no byte fails with "failed to
// write whole buffer".
Status write_all(int fd, std::string_view data);

// Writes a file anew with exactly these bytes: they go to a temporary file
// beside it (".{name}.tmp-{pid}-{n}", a name nothing stands under) and to the
// disk, which is then renamed over the file. When anything fails the file is
// as it was and the temporary file is gone. A symbolic link stays: the file
// at the end of its chain is replaced. The new file keeps the permission bits
// of the regular file it replaces; without one it gets `new_bits` under the
// process's file-creation mask. A file that is write-protected
// (`write_protected`) is not replaced: "Permission denied", as an open for
// writing gives.
Status write_file(const std::filesystem::path& path, std::string_view bytes, mode_t new_bits = 0666);

// The same for a file only its owner may read and write (it holds tokens):
// 0600, whatever the file it replaces had.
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

// A whole file written under a temporary name beside the file whose place it
// is to take.
struct TempFile {
    std::filesystem::path path;
    // What the file was once written, so that it can be told apart later from
    // any file put in its place.
    FileIdentity written;
};

// Writes the content to a new temporary file beside `target`,
// ".{name}.tmp-{pid}-{n}" (a name nothing stands under: whatever stands there
// is neither followed nor replaced, another number is taken), and through to
// the disk. A write that fails removes the file it created. A folder that
// refuses a new file (no write permission for the user, a read-only volume)
// fails with "der Ordner {} ist schreibgeschützt" (the folder, in full);
// other failures are the system's text.
Result<TempFile> write_temp_file(const std::filesystem::path& target, std::string_view content, NewFileMode mode);

// Gives an existing file a second name beside it, a temporary name of the
// same rule, so that it stays when its own name is taken by another file.
// The system's error when the file system has no second names (hard links).
Result<std::filesystem::path> link_under_temp_name(const std::filesystem::path& file);

// How a temporary file takes its target's name.
enum class Placing {
    Replace,             // over whatever stands there: a rename
    WhereNothingStands,  // only where nothing stands, not even a dangling link: "File exists" otherwise
};

// Gives the temporary file the target's name, then flushes the folder. When
// that fails the temporary file is removed and the target is as it was.
Status put_in_place(const std::filesystem::path& tmp, const std::filesystem::path& target, Placing how);

// Whether an existing file may not be written over: none of its write bits is
// set (even where root could write it), or the system refuses the user.
// False for a name where nothing stands.
bool write_protected(const std::filesystem::path& path);

// Creates `path` with the content, through to the disk, only when nothing
// stands under that name (not even a dangling link): false then, and nothing
// is written. A write that fails removes the file it created.
Result<bool> write_new_file(const std::filesystem::path& path, std::string_view content, NewFileMode mode);

// Swaps the files under two names in one step, so that neither name is ever
// missing (Linux: renameat2 with RENAME_EXCHANGE; macOS: renamex_np with
// RENAME_SWAP). False, with nothing changed, when the file system has no such
// step or a name does not exist; other failures are the system's error.
Result<bool> exchange_files(const std::filesystem::path& a, const std::filesystem::path& b);

// Flushes a folder's entries (a rename or a new name) to the disk, as far as
// the system allows; a folder that cannot be opened or flushed is ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace vestrel
