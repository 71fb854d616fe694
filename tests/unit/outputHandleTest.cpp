// SPDX-License-Identifier: MIT
// The output file's handle stays with the library: a child process that another thread of the
// host starts during a call must not inherit it, or it could keep the file open past a failed
// call's removal.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include "platform/platform.h"
#include "support/testHost.h"

namespace {

TEST(OutputHandle, IsNotInheritedByChildProcesses) {
    qxtest::TempDir dir;
    const std::string path = dir.file("out");
    const int32_t fd = qxungz::createOutputFile(path.c_str());
    ASSERT_GE(fd, 0);
#if defined(_WIN32)
    DWORD flags = 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetHandleInformation(handle, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
#else
    const int flags = fcntl(fd, F_GETFD);
    ASSERT_GE(flags, 0);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
#endif
    qxungz::closeFile(fd);
    qxungz::removeCreatedFile(path.c_str(), qxungz::FileIdentity{0, 0, 0});
    EXPECT_FALSE(qxtest::fileExists(path));
}

} // namespace
