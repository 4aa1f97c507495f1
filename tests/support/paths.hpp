#pragma once

// Where the tests find the checkout and the server binary. Every test source
// sees this header (the build includes it first), so VD_SOURCE_DIR and
// VD_BINARY read as C strings anywhere. The paths themselves live in one small
// generated source: the compiled tests do not depend on where the checkout is,
// and the compiler cache serves them to every clone.

namespace vd::testing {
const char* sourceDir();
const char* serverBinary();
}  // namespace vd::testing

#define VD_SOURCE_DIR (::vd::testing::sourceDir())
#define VD_BINARY (::vd::testing::serverBinary())
