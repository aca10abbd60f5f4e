// The process-wide lock between starting programs and opening descriptors
// that cannot be made close-on-exec in the same step.
//
// A started program gets every descriptor that is not close-on-exec at the
// moment it is forked or spawned. hidapi opens device nodes without the
// flag, and the HID layer marks them right after the open. Code that starts
// programs holds this lock shared around the fork or spawn call; code that
// opens such a descriptor holds it exclusively until the descriptor is
// marked.
#pragma once

#include <shared_mutex>

namespace vestrel {

inline std::shared_mutex& exec_lock() {
    static std::shared_mutex lock;
    return lock;
}

}  // namespace vestrel
