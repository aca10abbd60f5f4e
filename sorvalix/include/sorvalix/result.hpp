// Results of the device library: a value or a failure. The failure type is
// SorvalixError unless a lower layer has its own (the HID access layer's and
// the image codec's errors).
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace sorvalix {

class SorvalixError;

template <class T, class E = SorvalixError>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!ok()); return std::get<1>(v_); }
    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : err_(std::move(error)) {}

    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }

    E& error() & { assert(!ok()); return *err_; }
    const E& error() const& { assert(!ok()); return *err_; }
    E&& error() && { assert(!ok()); return std::move(*err_); }

private:
    std::optional<E> err_;
};

}  // namespace sorvalix
