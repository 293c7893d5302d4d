// libpulse is opened at run time: every function the backend calls must be found in the
// build's library, and a library that is missing or is not libpulse must be refused with
// words that say which, not leave a function unset.
#include "platform/pulse/pulse_library.h"

#include <gtest/gtest.h>

namespace {

using platform::pulse::PulseLibrary;

TEST(PulseLibrary, TheBuildsLibraryHasEveryFunctionTheBackendCalls) {
    std::string why;
    ASSERT_TRUE(platform::pulse::LoadPulseLibrary(&why)) << why;
    const PulseLibrary& pulse = platform::pulse::Pulse();
#define MIC_EXPECT_FOUND(name) EXPECT_NE(pulse.name, nullptr) << "pa_" #name;
    MIC_PULSE_FUNCTIONS(MIC_EXPECT_FOUND)
#undef MIC_EXPECT_FOUND
    EXPECT_STREQ(pulse.strerror(PA_ERR_CONNECTIONREFUSED), "Connection refused");
}

TEST(PulseLibrary, ALibraryThatIsMissingOrIsNotLibpulseIsRefusedByName) {
    const struct {
        const char* soname;
        const char* words;
    } cases[] = {
        {"libpulse.so.999", "libpulse.so.999"},
        {"libm.so.6", "libm.so.6 has no pa_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname);
        PulseLibrary library;
        std::string why;
        EXPECT_FALSE(platform::pulse::OpenPulseLibrary(c.soname, &library, &why));
        EXPECT_NE(why.find(c.words), std::string::npos) << why;
        EXPECT_EQ(library.stream_new, nullptr) << "a refused library left functions behind";
    }
}

}  // namespace
