// A fixture that calls commands through the real command surface, as the window of a host
// that records every event it is sent.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/command_registry.h"
#include "core/json.h"
#include "shell_test_support.h"
#include "support/calls.h"

namespace vek::test {

class SurfaceTest : public ::testing::Test {
protected:
    // The surface is made once the fixture's own members (HOME, SHELL, folders) are in place,
    // and ended before they are.
    void SetUp() override { surface_ = make_command_surface(); }
    void TearDown() override { surface_.reset(); }

    ipc::Answer call(const std::string& name, Json args) {
        return surface_->invoke_blocking(make_call(name, std::move(args), host_));
    }
    // The answer of a call that must succeed; null, with the test failed, when it does not.
    Json ok(const std::string& name, Json args) {
        auto a = call(name, std::move(args));
        EXPECT_FALSE(a.is_error()) << name << ": " << a.body();
        return a.is_error() ? Json() : a.as_json();
    }

    std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
    std::unique_ptr<CommandSurface> surface_;
};

}  // namespace vek::test
