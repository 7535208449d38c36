// The shared library exports the loader's entry and the C interface, and they work when loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

#ifndef KX2_SHARED_LIBRARY
#error "KX2_SHARED_LIBRARY must name the library under test"
#endif

TEST(SharedLibrary, ExportsTheLoaderAndTheCInterface) {
    std::unique_ptr<void, int (*)(void*)> handle(dlopen(KX2_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL),
                                                 dlclose);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name : {"loadFirmware", "kx2CreateContext", "kx2DestroyContext", "kx2Connect",
                             "kx2ReadRegisterBlock", "kx2WriteRegisterBlock"}) {
        EXPECT_NE(dlsym(handle.get(), name), nullptr) << name;
    }
    // With no camera on any bus the loader cannot open its link.
    auto load = reinterpret_cast<int (*)(int, char**)>(dlsym(handle.get(), "loadFirmware"));
    ASSERT_NE(load, nullptr);
    char name[] = "loader";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(load(1, argv), 1);
}
