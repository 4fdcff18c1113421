#pragma once
#include <cstddef>

namespace brackle::json {

// How deep JSON text may nest before a reader refuses it rather than follow it down the stack.
inline constexpr std::size_t kMaxNestingDepth = 10000;

}  // namespace brackle::json
