#include "graphkit/program_frame.h"
#include "recorder/recording_plan.h"

int main(int /*argc*/, char* /*argv*/[], char* /*envp*/[]) { return RunProgramFrame(BuildRecordingGraph); }
