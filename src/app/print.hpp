// Printing that never throws: a standard stream that has gone (a closed
// pipe, a full disk) loses the text and ends nothing.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <string_view>
#include <utility>

namespace vestrel::app {

inline void put(std::FILE* f, std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::clearerr(f);
}

template <class... Args>
void say(std::FILE* f, fmt::format_string<Args...> format, Args&&... args) {
    put(f, fmt::format(std::move(format), std::forward<Args>(args)...));
}

}  // namespace vestrel::app
