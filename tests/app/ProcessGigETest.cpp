// The updater program against a GigE camera process on loopback.
#include "tests/app/ProcessFixture.h"

namespace kx2test {

INSTANTIATE_TEST_SUITE_P(GigE, ProcessUpdateTest, ::testing::Values(ProcessBus::GigE));

}  // namespace kx2test
