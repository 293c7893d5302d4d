/*
 * Hands RunProgram the program's description and the function that builds its graph, and returns
 * the result as the exit status.
 */
#include "graphkit/program_frame.h"
#include "recorder/recording_plan.h"

namespace {

const ProgramDescription kMicrecorder = {
    "micrecorder",
    OLESTR("micrecorder"),
    "records the microphone into a WAV file until a key is pressed",
    "../test.wav, test.wav in the parent of the current folder",
    "  microphone  \"Front Mic (IDT High Definition \" (the last character a blank)\n",
};

}  // namespace

int main(int argc, char* argv[], char* /*envp*/[]) { return RunProgram(argc, argv, kMicrecorder, BuildRecordingGraph); }
