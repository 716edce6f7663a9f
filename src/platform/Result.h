#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

template <typename T, typename E> class Result;

namespace result_detail {
template <typename E, typename = void> inline constexpr bool namesEmptyResult = false;
template <typename E>
inline constexpr bool namesEmptyResult<E, std::void_t<decltype(E::emptyResult())>> = true;
// Something other than E itself (or a result) that converts to E and not to T.
template <typename F, typename T, typename E>
inline constexpr bool isNarrowerError =
    !std::is_same_v<std::remove_cvref_t<F>, E> && !std::is_same_v<std::remove_cvref_t<F>, Result<T, E>> &&
    std::is_convertible_v<F, E> && !std::is_convertible_v<F, T>;
} // namespace result_detail

// Either a value of T or an error of E. Anything that converts to E (and not to T) is taken as an error, so a
// subsystem's narrower error can be returned where its result is expected.
//
// A default-constructed result exists only where E names one (a static E::emptyResult()): waiting helpers need
// a default value, and each error type says what an empty result reads as.
template <typename T, typename E> class Result {
public:
    template <typename D = E, std::enable_if_t<result_detail::namesEmptyResult<D>, int> = 0>
    Result() : Result(D::emptyResult()) {}
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_value(std::in_place_index<1>, std::move(error)) {}
    template <typename F, std::enable_if_t<result_detail::isNarrowerError<F, T, E>, int> = 0>
    Result(F&& error) : m_value(std::in_place_index<1>, E(std::forward<F>(error))) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(m_value); }
    T& value() & { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { return std::get<1>(m_value); }

private:
    std::variant<T, E> m_value;
};

// Success without a value, or an error of E. A default-constructed one is a success.
template <typename E> class Result<void, E> {
public:
    Result() = default;
    Result(E error) : m_error(std::move(error)) {}
    template <typename F, std::enable_if_t<result_detail::isNarrowerError<F, void, E>, int> = 0>
    Result(F&& error) : m_error(E(std::forward<F>(error))) {}

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    const E& error() const { return *m_error; }

private:
    std::optional<E> m_error;
};
