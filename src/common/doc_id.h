// Document ids within a segment, and the id that ends every cursor.
#pragma once

#include <cstdint>

namespace quarnel {

using DocId = uint32_t;
// No real document has this id; a cursor positioned on it is exhausted.
inline constexpr DocId TERMINATED = 2147483647;

}  // namespace quarnel
