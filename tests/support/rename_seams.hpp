// Calls to rename and to the exchange of two files (Linux: renameat2 with
// RENAME_EXCHANGE; macOS: renamex_np with RENAME_SWAP) put in front of the
// system's, in the test program that links this: a test lands an editor's
// save at a chosen moment of a save, refuses the exchange as a file system
// without one does, or makes a rename or an exchange fail. Only calls onto
// the target a RenameSeams names are touched; without one, and for every
// other name, the system does the call as always.
#pragma once

#include <filesystem>
#include <functional>

namespace vestrel::test {

class RenameSeams {
public:
    // Seams for the renames and exchanges onto `target`; with `exchange`
    // false the exchange is refused as by a file system that has none.
    RenameSeams(const std::filesystem::path& target, bool exchange);
    ~RenameSeams();
    RenameSeams(const RenameSeams&) = delete;
    RenameSeams& operator=(const RenameSeams&) = delete;

    // Runs once, right before the next rename or exchange onto the target.
    void before(std::function<void()> work);
    // Runs once, right after the next rename or exchange onto the target
    // that went through.
    void after(std::function<void()> work);
    // Every rename onto the target fails with this error number.
    void fail_renames(int err);
    // The n-th exchange onto the target (the first is 1) fails with this
    // error number.
    void fail_exchange(int n, int err);

    // Whether work given to `before` or `after` has not run yet.
    bool pending() const;
    // How many exchanges onto the target went through.
    int exchanges() const;
};

}  // namespace vestrel::test
