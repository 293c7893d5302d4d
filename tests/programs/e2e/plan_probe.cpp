// Either program's plan in the real frame, with one built-in filter hidden from the
// device enumerator: the only way to see a plan meet a missing filter, since the
// platform always has its built-in filters. Tests only.
#include <cstring>
#include <string>

#include "graphkit/program_frame.h"
#include "monitor/monitoring_plan.h"
#include "platform/com/utf.h"
#include "platform/testing/hooks.h"
#include "recorder/recording_plan.h"

int main(int argc, char* argv[]) {
    if (argc != 3) return 2;
    platform::testing::HideBuiltinFilter(platform::FromUtf8(argv[2]));
    return RunProgramFrame(std::strcmp(argv[1], "micmonitor") == 0 ? BuildMonitoringGraph : BuildRecordingGraph);
}
