/*
 * Prints the reason to stderr and aborts when no current token is set.
 */
#include "tokenizer/token.h"

#include <cstdio>
#include <cstdlib>

namespace quarnel {

void TokenStream::NotInitialized() {
  std::fputs("TokenStream not initialized. You should call advance() at least once.\n", stderr);
  std::abort();
}

}  // namespace quarnel
