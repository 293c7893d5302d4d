// micrecorder's graph: capture and record to "..\test.wav".
#pragma once

#include "graphkit/graph_plan.h"

HRESULT BuildRecordingGraph(GraphPlanState& s);
