/*
 * Hands the shared program frame micmonitor's description and the function that builds its graph;
 * RunProgram does the work with the command line, and what it returns is the process's exit
 * status.
 */
#include "graphkit/program_frame.h"
#include "monitor/monitoring_plan.h"

namespace {

const ProgramDescription kMicmonitor = {
    "micmonitor",
    OLESTR("micmonitor"),
    "records the microphone into a WAV file until a key is pressed, and\n"
    "plays it on the speakers meanwhile (use headphones: speakers that the\n"
    "microphone hears howl)",
    "test.wav in the current folder",
    "  microphone  \"Front Mic (IDT High Definition \" (the last character a blank)\n"
    "  speakers    \"Speakers/HP (IDT High Definitio\"\n",
};

}  // namespace

int main(int argc, char* argv[], char* /*envp*/[]) { return RunProgram(argc, argv, kMicmonitor, BuildMonitoringGraph); }
