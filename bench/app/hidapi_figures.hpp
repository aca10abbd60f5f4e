// The figures of the product's hidapi layer over the stand-in hidapi: how
// long a device write waits while the connection idles, and `run` on that
// layer (vestrel-hidapi-sim) idling: its wake-ups per second, those of the
// layer's I/O thread apart, and its CPU time.
#pragma once

#include <optional>

namespace vestrel::bench {

// Prints the figures as "name: value unit" lines, those with a goal with it
// and whether it is met. Whether every goal is met; none when a figure could
// not be had. hidapi_sim is the vestrel-hidapi-sim program.
std::optional<bool> print_hidapi_figures(const char* hidapi_sim);

}  // namespace vestrel::bench
