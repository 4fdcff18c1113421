#pragma once
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace brackle::testing {

// Checks the permission bits of path where the system has them. Elsewhere it checks what the
// mode stands for, as far as the system keeps it: owner-only access for a mode without group and
// other bits, access beyond the owner for any other mode.
inline void expectMode(const std::string& path, unsigned mode) {
    if (auto bits = permissionBits(path)) {
        EXPECT_EQ(*bits, mode) << path;
        return;
    }
    if (!accessControlKept()) return;
    if ((mode & 077) == 0) {
        EXPECT_TRUE(ownerOnly(path)) << path;
    } else {
        EXPECT_FALSE(ownerOnly(path)) << path;
    }
}

}  // namespace brackle::testing
