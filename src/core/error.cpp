/*
 * Turns system error numbers into single-text errors and flattens context chains.
 */
#include "core/error.hpp"

#include <system_error>

namespace vestrel {

std::string system_error_text(int err) { return std::system_category().message(err); }

Error system_error(int err) { return Error::msg(system_error_text(err)); }

std::string Error::full() const {
    std::string out;
    for (size_t i = 0; i < chain.size(); ++i) {
        // Separator only between texts; an empty chain gives "".
        if (i) out += ": ";
        out += chain[i];
    }
    return out;
}

}  // namespace vestrel
