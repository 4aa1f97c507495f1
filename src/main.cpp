#include <malloc.h>

#include "cmd/root.hpp"

int main(int argc, char** argv) {
  // Hundreds of handler threads would otherwise each get a malloc arena of
  // their own that keeps freed answer buffers: a few shared arenas hold the
  // resident memory of the server under load to about half.
  mallopt(M_ARENA_MAX, 8);
  return vd::cmd::Execute(argc, argv, VD_BUILD_NUMBER);
}
