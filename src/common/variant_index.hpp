// The place of an alternative in a variant, worked out at compile time, so that code that
// lists alternatives by number can name them instead.
#pragma once

#include <cstddef>
#include <type_traits>
#include <variant>

namespace zanur {

template <class T, class Variant>
struct variant_index;

template <class T, class... Ts>
struct variant_index<T, std::variant<Ts...>> {
    static constexpr std::size_t value = [] {
        constexpr bool same[] = {std::is_same_v<T, Ts>...};
        for (std::size_t i = 0; i < sizeof...(Ts); ++i)
            if (same[i]) return i;
        return sizeof...(Ts);
    }();
    static_assert(value < sizeof...(Ts), "not an alternative of the variant");
};

template <class T, class Variant>
inline constexpr std::size_t variant_index_v = variant_index<T, Variant>::value;

}  // namespace zanur
