// An Xvfb server for tests that open real windows: it picks a free display
// number itself (-displayfd), listens on no TCP port and is stopped when the
// object goes. display() is empty when Xvfb could not be started.
#pragma once

#include <string>
#include <sys/types.h>

namespace vestrel::testing {

class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty when no server runs.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

}  // namespace vestrel::testing
