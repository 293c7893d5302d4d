// libpipewire is opened at run time: every function the backend calls must be found in
// the build's library, and a library that is missing or is not libpipewire must be
// refused with words that say which, not leave a function unset.
#include "platform/pipewire/pipewire_library.h"

#include <gtest/gtest.h>

namespace {

using platform::pipewire::PipeWireLibrary;

TEST(PipeWireLibrary, TheBuildsLibraryHasEveryFunctionTheBackendCalls) {
    std::string why;
    ASSERT_TRUE(platform::pipewire::LoadPipeWireLibrary(&why)) << why;
    const PipeWireLibrary& pipewire = platform::pipewire::PipeWire();
#define MIC_EXPECT_FOUND(name) EXPECT_NE(pipewire.name, nullptr) << "pw_" #name;
    MIC_PIPEWIRE_FUNCTIONS(MIC_EXPECT_FOUND)
#undef MIC_EXPECT_FOUND
    // Initialised as it was loaded: a loop needs the support plugins pw_init finds.
    pw_thread_loop* loop = pipewire.thread_loop_new("library test", nullptr);
    ASSERT_NE(loop, nullptr);
    pipewire.thread_loop_destroy(loop);
}

TEST(PipeWireLibrary, ALibraryThatIsMissingOrIsNotLibpipewireIsRefusedByName) {
    const struct {
        const char* soname;
        const char* words;
    } cases[] = {
        {"libpipewire-0.3.so.999", "libpipewire-0.3.so.999"},
        {"libm.so.6", "libm.so.6 has no pw_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname);
        PipeWireLibrary library;
        std::string why;
        EXPECT_FALSE(platform::pipewire::OpenPipeWireLibrary(c.soname, &library, &why));
        EXPECT_NE(why.find(c.words), std::string::npos) << why;
        EXPECT_EQ(library.stream_new, nullptr) << "a refused library left functions behind";
    }
}

}  // namespace
