// The entry function's frame, the same for both programs: set up COM and the three
// platform objects, run the plan, start the graph, wait for a key, release.
#pragma once

#include "graphkit/graph_plan.h"
#include "graphkit/media_platform.h"

// Starts the graph and says so, or shows why it could not; the status of the start.
HRESULT StartGraph(IMediaControl* pControl);

// Runs the whole program around the plan and returns its exit code.
int RunProgramFrame(GraphPlan plan);
