#include "graphkit/program_frame.h"
#include "monitor/monitoring_plan.h"

int main(int /*argc*/, char* /*argv*/[], char* /*envp*/[]) { return RunProgramFrame(BuildMonitoringGraph); }
