// The plug-in's exports as a test reaches them: through the DLL on Windows,
// linked in natively (see host/pluginapi.h).
#pragma once

#include <gtest/gtest.h>

#include "host/pluginapi.h"

class PluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        loaded = orvhost::loadPlugin(api, error);
        if (!loaded) loadError = error;
    }
    void SetUp() override { ASSERT_TRUE(loaded) << loadError; }

    static inline orvhost::PluginApi api;
    static inline bool loaded = false;
    static inline std::string loadError;
};
