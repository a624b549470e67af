// The unit-test runner plays a complete host: every host function is
// present under "ORVANE.EXE" before the first test runs.
#include "tests/support/hostscenario.h"

namespace {
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HostModuleEnvironment("ORVANE.EXE", {}));
}
