// Shared entry of every unit-test program: the platform layer is started once
// so that tests see the same process state as the daemon.
#include <gtest/gtest.h>

#include "libpal/env/pl_env.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    pl_init();
    return RUN_ALL_TESTS();
}
