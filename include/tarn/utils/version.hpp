// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// The version of tarn-utils that these headers belong to, for the
/// preprocessor. Every public header includes this one, so a program that
/// uses a later addition can test for it where older headers are possible:
///
///     #if defined(TARN_UTILS_VERSION) && TARN_UTILS_VERSION >= 40200
///         if (!logger.LogDestinationOpen()) ...
///     #endif
///
/// The headers' version is the one the program is compiled against; a
/// program built against 4.x runs with any later 4.x library.

/// The major version, the one in the SONAMEs, the package names and the
/// inline namespace (v4). It changes only with an incompatible release.
#define TARN_UTILS_VERSION_MAJOR 4

/// The minor version, raised by a release that adds to the API.
#define TARN_UTILS_VERSION_MINOR 3

/// The patch version, raised by a release that only fixes.
#define TARN_UTILS_VERSION_PATCH 0

/// The three as one number that compares in release order:
/// major * 10000 + minor * 100 + patch, so 40300 for 4.3.0.
#define TARN_UTILS_VERSION \
    (TARN_UTILS_VERSION_MAJOR * 10000 + TARN_UTILS_VERSION_MINOR * 100 + TARN_UTILS_VERSION_PATCH)
