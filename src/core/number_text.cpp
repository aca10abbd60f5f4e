#include "core/number_text.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace vestrel {

namespace {

// The "C" locale, made once and kept for the life of the process.
locale_t c_locale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
    // strtod reads more than std::from_chars: leading white space, "+" and
    // the hexadecimal form.
    const std::string_view magnitude = text.starts_with('-') ? text.substr(1) : text;
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || text[0] == '+' ||
        magnitude.starts_with("0x") || magnitude.starts_with("0X")) {
        return std::nullopt;
    }
    const locale_t locale = c_locale();
    if (locale == locale_t(nullptr)) return std::nullopt;
    const std::string copy(text);  // strtod needs the terminating zero
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(copy.c_str(), &end, locale);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    // Out of range: too large (infinite) or too small (zero). strtod also
    // reports subnormal results, which double does represent.
    if (errno == ERANGE && (value == 0 || std::isinf(value))) return std::nullopt;
    return value;
}

}  // namespace vestrel
