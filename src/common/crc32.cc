#include "common/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace quarnel {

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t len) {
  // zlib takes a uInt length; feed huge inputs in pieces.
  uLong c = crc;
  while (len > 0) {
    size_t n = std::min<size_t>(len, UINT_MAX);
    c = crc32(c, data, static_cast<uInt>(n));
    data += n;
    len -= n;
  }
  return static_cast<uint32_t>(c);
}

}  // namespace quarnel
