// The figures of the product's hidapi layer over the stand-in hidapi: how
// long a device write waits while the connection idles, and `run` on that
// layer (vestrel-hidapi-sim) idling: its wake-ups per second, those of the
// layer's I/O thread apart, and its CPU time.
#pragma once

namespace vestrel::bench {

// Prints the figures as "name: value unit" lines with their goals; false
// when one could not be had. hidapi_sim is the vestrel-hidapi-sim program.
bool print_hidapi_figures(const char* hidapi_sim);

}  // namespace vestrel::bench
