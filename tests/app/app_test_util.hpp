// Shared helpers of the shell's tests: the store tests' temporary folder and
// whole-file helpers, an environment variable set for one scope, and a piece
// of work run in a child process (child_work.hpp).
#pragma once

#include "../support/child_work.hpp"
#include "fs_test_util.hpp"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vestrel::testing {

using config::testing::slurp;
using config::testing::TempDir;
using config::testing::write_file;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace vestrel::testing
