// Libraries opened on first use: nothing is loaded before a function is called, the call
// reaches the library, and a library or function that is missing ends the program naming it.
#include <framework/lazyload/lazy_library.hpp>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <string>

namespace {

bool loaded(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    ::dlclose(handle);
    return true;
}

TEST(LazyLibrary, ALibraryIsLoadedAtItsFirstCallAndTheCallReachesIt) {
    // The program links the functions of libzip, not libzip itself.
    ASSERT_FALSE(loaded(FW_ZIP_SONAME));
    zip_stat_t stat;
    stat.valid = ~zip_uint64_t{0};
    zip_stat_init(&stat);
    EXPECT_TRUE(loaded(FW_ZIP_SONAME));
    EXPECT_EQ(stat.valid, zip_uint64_t{0}); // what libzip's own function does
}

TEST(LazyLibrary, WhatCannotBeFoundEndsTheProgramNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* soname;
        const char* function;
        const char* line;
    };
    for (const Case& missing : {
             Case{"libnothing-here.so.0", "anything", "cannot load libnothing-here.so.0: "},
             Case{FW_ZIP_SONAME, "zip_no_such_function",
                  "cannot find zip_no_such_function in " FW_ZIP_SONAME},
         }) {
        SCOPED_TRACE(missing.function);
        EXPECT_EXIT(
            {
                fw::lazyload::LazyLibrary library(missing.soname);
                library.function<void (*)()>(missing.function)();
            },
            ::testing::ExitedWithCode(101), missing.line);
    }
}

} // namespace
