// The alive documents of a segment, as the segment's deletes file holds them.
#pragma once

#include "index/alive_bitset.h"
