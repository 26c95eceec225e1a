# SPDX-License-Identifier: MIT
# The build configuration that clients must share with the libraries, found
# out by compiling with this build's compiler and flags, and written to the
# generated public header <tarn/utils/build_config.hpp>. export.hpp, which
# every public header includes, compares it with the client's own and stops
# a mismatched client at compile time. The libraries' sources include the
# same headers, so a flag that these checks did not see (a definition a
# parent project adds to its directories, say) fails the libraries' own
# build the same way instead of passing unnoticed.
include(CheckCXXSourceCompiles)

# The flags of the build type are part of the answer: a Debug build may add
# -D_GLIBCXX_DEBUG there. A multi-config generator gets those of its first
# configuration; a configuration that differs fails to build, as above.
if(CMAKE_BUILD_TYPE)
    set(tarn_config "${CMAKE_BUILD_TYPE}")
elseif(CMAKE_CONFIGURATION_TYPES)
    list(GET CMAKE_CONFIGURATION_TYPES 0 tarn_config)
else()
    set(tarn_config "")
endif()
string(TOUPPER "${tarn_config}" tarn_config_upper)
set(tarn_key "${CMAKE_CXX_COMPILER}|${CMAKE_CXX_FLAGS}|${CMAKE_CXX_FLAGS_${tarn_config_upper}}")
# The answers are cached, so they are asked again only for another compiler or flags.
if(NOT "${tarn_key}" STREQUAL "${TARN_UTILS_BUILD_CONFIG_KEY}")
    unset(TARN_UTILS_WITH_LIBCXX CACHE)
    unset(TARN_UTILS_WITH_GLIBCXX_DEBUG CACHE)
endif()
set(CMAKE_TRY_COMPILE_CONFIGURATION "${tarn_config}")
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles([[
#include <cstddef>
#ifndef _LIBCPP_VERSION
#error not libc++
#endif
int main() { return 0; }]] TARN_UTILS_WITH_LIBCXX)
check_cxx_source_compiles([[
#include <cstddef>
#if !defined(__GLIBCXX__) || !defined(_GLIBCXX_DEBUG)
#error not libstdc++'s debug mode
#endif
int main() { return 0; }]] TARN_UTILS_WITH_GLIBCXX_DEBUG)
unset(CMAKE_REQUIRED_QUIET)
unset(CMAKE_TRY_COMPILE_CONFIGURATION)
set(TARN_UTILS_BUILD_CONFIG_KEY "${tarn_key}" CACHE INTERNAL "Compiler and flags of the cached build checks")

set(TARN_UTILS_LIBCXX 0)
if(TARN_UTILS_WITH_LIBCXX)
    set(TARN_UTILS_LIBCXX 1)
    message(STATUS "Standard library: libc++")
endif()
set(TARN_UTILS_GLIBCXX_DEBUG 0)
if(TARN_UTILS_WITH_GLIBCXX_DEBUG)
    set(TARN_UTILS_GLIBCXX_DEBUG 1)
    message(STATUS "Standard library: libstdc++ in debug mode (_GLIBCXX_DEBUG)")
endif()

set(TARN_UTILS_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in
    ${TARN_UTILS_GENERATED_INCLUDE_DIR}/tarn/utils/build_config.hpp @ONLY)
