#include "Foundation/CoreDumps.h"

#include "TestSupport/CoreDumpTesting.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tambrel;
using namespace tambrel::testing;

TEST(CoreDumpsTest, AProcessTurnsItsCoreDumpsOff)
{
    // In a child: the test program itself stays as it is.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::prctl(PR_GET_DUMPABLE) != 1 || !CoreDumps::disableForProcess()) {
            ::_exit(2);
        }
        struct rlimit limit
        {
        };
        ::getrlimit(RLIMIT_CORE, &limit);
        ::_exit(::prctl(PR_GET_DUMPABLE) == 0 && limit.rlim_cur == 0 && limit.rlim_max == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CoreDumpsTest, ExcludedBytesAreLeftOutOfDumpsWholePagesAtATime)
{
    // Mapped pages of our own, so that nothing else in the process has marked them already.
    const long page = ::sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<char*>(::mmap(nullptr, static_cast<size_t>(3 * page), PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // A few bytes that straddle the border of the first two pages; the third page stays dumped.
    char* secret = pages + page - 8;
    ASSERT_FALSE(excludedFromCoreDumps(secret));
    CoreDumps::exclude(secret, 16);
    EXPECT_TRUE(excludedFromCoreDumps(pages));
    EXPECT_TRUE(excludedFromCoreDumps(pages + page));
    EXPECT_FALSE(excludedFromCoreDumps(pages + 2 * page));
    ::munmap(pages, static_cast<size_t>(3 * page));
}
