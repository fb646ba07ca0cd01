// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two faces a test may run the program with: headless or with its window.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kv::test {

enum class Face { Headless, Window };

inline std::string FaceName(const ::testing::TestParamInfo<Face>& info) {
    return info.param == Face::Headless ? "Headless" : "Window";
}

inline void PrintTo(Face face, std::ostream* os) { *os << (face == Face::Headless ? "headless" : "window"); }

}  // namespace kv::test
