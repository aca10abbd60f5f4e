// Failures as values: an Error is a chain of context texts, the outermost
// first; Result<T> holds either a value or an Error.
//
// Formatting: "{}" shows the outermost text alone, "{:#}" the whole chain on
// one line joined by ": ".
#pragma once

#include <fmt/format.h>

#include <cassert>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vestrel {

struct Error {
    // Outermost context first; never empty once constructed by msg().
    std::vector<std::string> chain;

    static Error msg(std::string text) { return Error{{std::move(text)}}; }

    // Puts an outer context text in front of the chain.
    Error context(std::string outer) && {
        chain.insert(chain.begin(), std::move(outer));
        return std::move(*this);
    }
    Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

    // The outermost text alone.
    const std::string& outer() const { return chain.front(); }
    // The innermost cause.
    const std::string& root_cause() const { return chain.back(); }
    // The whole chain on one line, outer first, joined by ": ".
    std::string full() const;

    bool operator==(const Error&) const = default;
};

// Marker for constructing a failed Result.
template <class E = Error>
struct Unexpected {
    E error;
};
inline Unexpected<> fail(Error e) { return Unexpected<>{std::move(e)}; }
inline Unexpected<> fail(std::string text) { return Unexpected<>{Error::msg(std::move(text))}; }

// The system's text of an error number (errno), as messages show it as a
// cause; safe on any thread, unlike strerror.
std::string system_error_text(int err);
// That text as an Error.
Error system_error(int err);

// A value or a failure. E is Error unless a module has a richer failure of its
// own (the configuration reader's, for one).
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Unexpected<E> u) : v_(std::in_place_index<1>, std::move(u.error)) {}
    Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!ok()); return std::get<1>(v_); }
    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    // Adds an outer context text to a failure; a success passes unchanged.
    Result context(std::string outer) && {
        if (!ok()) return std::move(error()).context(std::move(outer));
        return std::move(*this);
    }

private:
    std::variant<T, E> v_;
};

template <>
class [[nodiscard]] Result<void, Error> {
public:
    Result() = default;
    Result(Unexpected<> u) : err_(std::move(u.error)), failed_(true) {}
    Result(Error e) : err_(std::move(e)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    Error& error() & { assert(failed_); return err_; }
    const Error& error() const& { assert(failed_); return err_; }
    Error&& error() && { assert(failed_); return std::move(err_); }
    Result context(std::string outer) && {
        if (failed_) err_ = std::move(err_).context(std::move(outer));
        return std::move(*this);
    }

private:
    Error err_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vestrel

// Propagates a failure: VTRY(auto x, expr) declares x from a Result's value or
// returns its error from the enclosing function.
#define VESTREL_CAT2(a, b) a##b
#define VESTREL_CAT(a, b) VESTREL_CAT2(a, b)
#define VTRY(decl, expr) VTRY_IMPL(decl, expr, VESTREL_CAT(vtry_result_, __LINE__))
#define VTRY_IMPL(decl, expr, tmp)                       \
    auto tmp = (expr);                                   \
    if (!tmp.ok()) return std::move(tmp).error();        \
    decl = std::move(tmp).value()
#define VCHECK(expr)                                                              \
    do {                                                                          \
        auto vcheck_result = (expr);                                              \
        if (!vcheck_result.ok()) return std::move(vcheck_result).error();         \
    } while (0)

template <>
struct fmt::formatter<vestrel::Error> {
    bool alternate = false;
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '#') {
            alternate = true;
            ++it;
        }
        return it;
    }
    template <class Ctx>
    auto format(const vestrel::Error& e, Ctx& ctx) const {
        if (alternate) return fmt::format_to(ctx.out(), "{}", e.full());
        return fmt::format_to(ctx.out(), "{}", e.chain.empty() ? std::string() : e.outer());
    }
};
