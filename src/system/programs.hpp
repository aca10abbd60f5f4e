// SystemPrograms: the paths of the programs the system bridge starts. The
// defaults are the macOS tools; tests and other platforms hand in their own.
#pragma once

#include <string>
#include <vector>

namespace vestrel::system {

struct SystemPrograms {
    std::string sh = "/bin/sh";
    std::string open = "/usr/bin/open";
    std::string osascript = "/usr/bin/osascript";
    std::string lsappinfo = "/usr/bin/lsappinfo";
    std::string ioreg = "/usr/sbin/ioreg";
    std::string pgrep = "/usr/bin/pgrep";
    // Where the Tailscale command-line program is looked for, in this order,
    // when none is configured.
    std::vector<std::string> tailscale_candidates = {
        "/Applications/Tailscale.app/Contents/MacOS/Tailscale",
        "/opt/homebrew/bin/tailscale",
        "/usr/local/bin/tailscale",
        "/usr/bin/tailscale",
    };
    bool operator==(const SystemPrograms&) const = default;
};

}  // namespace vestrel::system
