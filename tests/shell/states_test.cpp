// Long-lived states by type.
#include "harness.h"

namespace shelltest {
namespace {

// States are stored and looked up by their C++ type, on a local States object and on the
// process-wide one.
struct Counter {
    int value;
};
struct NeverManaged {};

TEST(States, FirstRegistrationWinsAndIsShared) {
    shell::States s;
    s.manage(std::make_shared<Counter>(Counter{1}));
    s.manage(std::make_shared<Counter>(Counter{2}));
    EXPECT_EQ(s.get<Counter>().value, 1);
    // get returns a reference into the shared object, so the write shows through try_get's
    // pointer.
    s.get<Counter>().value = 5;
    EXPECT_EQ(s.try_get<Counter>()->value, 5);
    EXPECT_EQ(s.try_get<NeverManaged>(), nullptr);
}

TEST(States, TheProcessWideInstanceIsOne) { EXPECT_EQ(&shell::states(), &shell::states()); }

TEST(StatesDeathTest, FetchingAnUnmanagedStateAbortsNamingTheType) {
    EXPECT_DEATH(shell::states().get<NeverManaged>(), "state not managed: .*NeverManaged");
}

}  // namespace
}  // namespace shelltest
