// Starts the suite's private keyring before any browser or secret-store call of the tests.
#include <gtest/gtest.h>

#include "support/private_keyring.h"

namespace {

class KeyringEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (const auto& why = vek::testing::private_keyring_once(); !why.empty())
            GTEST_LOG_(WARNING) << "no private keyring: " << why;
    }
};

const auto* const kKeyring = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

}  // namespace
