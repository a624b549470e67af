// Presents the host module of a test executable's scenario. On Windows the
// executable itself is the host module (its name and exports are set when
// it is linked); natively the module is presented to the platform stand-in
// before the first test runs.
#pragma once

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host/exports.h"
#include "host/host.h"

class HostModuleEnvironment : public ::testing::Environment {
public:
    HostModuleEnvironment(std::string module, std::set<std::string> withheld)
        : _module(std::move(module)), _withheld(std::move(withheld)) {}
    void SetUp() override {
#ifndef _WIN32
        if (!_module.empty()) orvhost::installExports(_module, _withheld);
#endif
    }

private:
    std::string _module;
    std::set<std::string> _withheld;
};

// A test with a fresh host stand-in as the current host.
class HostTest : public ::testing::Test {
protected:
    orvhost::Host host;
    orvhost::HostScope scope{host};
};
