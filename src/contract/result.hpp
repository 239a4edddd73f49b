#pragma once

#include <expected>
#include <string>

namespace velmo::contract {

// Every fallible operation answers its value or one error text.
template <class T>
using Result = std::expected<T, std::string>;

}  // namespace velmo::contract
