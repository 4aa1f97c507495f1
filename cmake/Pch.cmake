# Precompiled standard headers. Nearly every unity source of the server and
# the tests includes the same few dozen standard headers (and the tests
# GoogleTest), which GCC parses again for each: about 2-3 s of every
# compiler run. They are compiled once into one precompiled header per kind
# (vd_pch for the server's libraries, vd_test_pch for the tests, which adds
# GoogleTest) that every target of that kind reuses. Only the standard and
# GoogleTest headers go in: the project's own headers change with every edit,
# and a precompiled header of them is hundreds of megabytes to load.
#
# GCC takes a precompiled header made with -O2 for the tests' -O1, and one
# made without a target's own definitions (Boost's) for that target.
option(VD_PCH "Precompile the standard headers every source includes" ON)
if(VD_FUZZ)
  set(VD_PCH OFF)
endif()

# The headers that more than half of the unity sources include (measured
# with the preprocessor over the build, December 2026).
set(VD_PCH_HEADERS
  <algorithm> <any> <array> <atomic> <cassert> <cctype> <cerrno> <chrono> <climits> <compare> <concepts>
  <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <ctime> <deque> <exception> <expected>
  <filesystem> <functional> <initializer_list> <iomanip> <iosfwd> <iostream> <istream> <iterator> <limits>
  <locale> <map> <memory> <mutex> <new> <optional> <ostream> <ratio> <set> <source_location> <span> <sstream>
  <stdexcept> <stop_token> <string> <string_view> <system_error> <tuple> <type_traits> <typeinfo>
  <unordered_map> <utility> <variant> <vector>)

if(VD_PCH)
  # hiredis asks for 64-bit file offsets, which the C library's headers read:
  # every target is built with them, so that one precompiled header serves all
  # (they change nothing on 64-bit Linux).
  add_compile_definitions(_FILE_OFFSET_BITS=64)
  set(pch_source "${CMAKE_BINARY_DIR}/pch/pch.cpp")
  file(WRITE "${pch_source}" "// The owner of the precompiled standard headers.\n")
  add_library(vd_pch OBJECT "${pch_source}")
  target_precompile_headers(vd_pch PRIVATE ${VD_PCH_HEADERS})
endif()

# vd_use_pch(<target>): the target's sources start from the precompiled headers.
function(vd_use_pch target)
  if(VD_PCH)
    target_precompile_headers(${target} REUSE_FROM vd_pch)
  endif()
endfunction()
