// Overloaded: one visitor built from several lambdas, for std::visit over a variant.
//
//   std::visit(Overloaded{[](const Start& s) { ... }, [](const Stop&) { ... }}, command);
#pragma once

namespace zanur {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace zanur
