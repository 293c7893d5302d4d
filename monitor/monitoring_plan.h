// micmonitor's graph: capture, split, record to "test.wav" and play on the speakers.
#pragma once

#include "graphkit/graph_plan.h"

HRESULT BuildMonitoringGraph(GraphPlanState& s);
