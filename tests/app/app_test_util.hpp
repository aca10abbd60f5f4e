// Shared helpers of the shell's tests: the store tests' temporary folder and
// whole-file helpers, and an environment variable set for one scope.
#pragma once

#include "fs_test_util.hpp"

#include <cstdlib>
#include <optional>
#include <string>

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
