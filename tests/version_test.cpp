// SPDX-License-Identifier: MIT
// The version macros against the project version, which the build passes in
// as TARN_PROJECT_VERSION: a release that raises one and not the other fails
// here.
#include <string>

#include <gtest/gtest.h>

#include <tarn/utils/env.hpp>

#ifndef TARN_UTILS_VERSION
#error "<tarn/utils/env.hpp> does not bring the version macros along"
#endif

// Usable where a program needs it, in the preprocessor.
#if TARN_UTILS_VERSION < 40200
#error "TARN_UTILS_VERSION does not compare as a number"
#endif

namespace {

TEST(Version, MacrosAreTheProjectVersion) {
    EXPECT_EQ(std::to_string(TARN_UTILS_VERSION_MAJOR) + "." + std::to_string(TARN_UTILS_VERSION_MINOR) + "." +
                  std::to_string(TARN_UTILS_VERSION_PATCH),
              TARN_PROJECT_VERSION);
    EXPECT_EQ(TARN_UTILS_VERSION,
              TARN_UTILS_VERSION_MAJOR * 10000 + TARN_UTILS_VERSION_MINOR * 100 + TARN_UTILS_VERSION_PATCH);
}

}  // namespace
