// The runtime the shell builds for `run`, `probe`, `logo` and the window
// mode's engine thread.
#pragma once

#if __has_include("core/runtime.hpp")
#include "core/runtime.hpp"
#else
#include "app/runtime_interim.hpp"
#endif
