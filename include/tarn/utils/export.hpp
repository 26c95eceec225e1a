// SPDX-License-Identifier: MIT
#pragma once

// Any standard header defines the macros that name the standard library.
#include <cstddef>

#include <tarn/utils/build_config.hpp>

// Both libraries are built with hidden symbols; these macros mark the public
// API of each one. On ELF platforms the same attribute serves the library
// itself and its clients, so no "building" switch is needed.
#if defined(__GNUC__) || defined(__clang__)
#define TARN_UTILS_API __attribute__((visibility("default")))
#define TARN_UTILS_LOG_API __attribute__((visibility("default")))
#else
#define TARN_UTILS_API
#define TARN_UTILS_LOG_API
#endif

// The public headers hand standard library types (and, for the logging
// library, spdlog's) across the library boundary, so a client must see them
// as the libraries did. Another standard library would only fail to link;
// libstdc++'s debug mode changes the layout of containers that spdlog's
// inline code uses, which links and then corrupts memory. Both are stopped
// here, before either can happen.
#if defined(_LIBCPP_VERSION) && !TARN_UTILS_BUILT_WITH_LIBCXX
#error "tarn-utils was built against libstdc++, and this translation unit uses libc++: build it without -stdlib=libc++, or build tarn-utils with -stdlib=libc++ (and -DTARN_UTILS_BUILD_LOG=OFF unless spdlog is built with libc++ too)"
#elif !defined(_LIBCPP_VERSION) && TARN_UTILS_BUILT_WITH_LIBCXX
#error "tarn-utils was built against libc++, and this translation unit does not use it: build it with -stdlib=libc++, or use a tarn-utils built against this standard library"
#endif
#if defined(__GLIBCXX__) && defined(_GLIBCXX_DEBUG) && !TARN_UTILS_BUILT_WITH_GLIBCXX_DEBUG
#error "tarn-utils was built without _GLIBCXX_DEBUG, and this translation unit defines it: the standard containers would differ in layout between the two. Build it without _GLIBCXX_DEBUG (_GLIBCXX_ASSERTIONS keeps the layout and still checks), or use a tarn-utils built with it"
#elif defined(__GLIBCXX__) && !defined(_GLIBCXX_DEBUG) && TARN_UTILS_BUILT_WITH_GLIBCXX_DEBUG
#error "tarn-utils was built with _GLIBCXX_DEBUG, and this translation unit does not define it: the standard containers would differ in layout between the two. Build it with -D_GLIBCXX_DEBUG, or use a tarn-utils built without it"
#endif
