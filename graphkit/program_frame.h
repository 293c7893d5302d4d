// The entry function's frame, the same for both programs: set up COM and the three
// platform objects, run the plan, start the graph, wait for a key, release.
#pragma once

#include "graphkit/graph_plan.h"
#include "graphkit/media_platform.h"
#include "graphkit/program_arguments.h"
#include "graphkit/recording_guard.h"

// Starts the graph and says so, or shows why it could not; the status of the start. The
// watcher, if any, is told when the recording stops.
HRESULT StartGraph(IMediaControl* pControl, RecordingWatcher* pWatcher = nullptr);

// Runs the whole program around the plan and returns its exit code. The program's name,
// when given, is what a box that cannot find a device points to the manual of.
int RunProgramFrame(GraphPlan plan, const WCHAR* programName = nullptr);

// A program's entry: answers its command line, and records only when it has none.
int RunProgram(int argc, char** argv, const ProgramDescription& program, GraphPlan plan);
