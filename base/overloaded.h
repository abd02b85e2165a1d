#pragma once
// One visitor from several lambdas: std::visit(Overloaded{[](const A&) {...}, ...}, v).

namespace kestrom {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace kestrom
