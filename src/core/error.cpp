#include "core/error.hpp"

namespace vestrel {

std::string Error::full() const {
    std::string out;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (i) out += ": ";
        out += chain[i];
    }
    return out;
}

}  // namespace vestrel
