// The program frame with an empty plan, for driving in a real terminal. The arguments
// are this probe's own (the real programs take none):
//   frame <plan ms> <hold ms>   the frame, its plan taking <plan ms>; a control event's
//                               last handler reports the live COM objects, then holds
//                               the event for <hold ms>
//   late-frame <ms>             sleeps before the frame, so before the console's first use
//   box <ms>                    takes the terminal, sleeps, shows an error box
// It writes its process id to the file named by PROBE_PID_FILE.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "graphkit/program_frame.h"
#include "platform/com/com_object.h"

namespace {

DWORD planMilliseconds = 0;
DWORD holdMilliseconds = 0;

void Say(const std::string& line) {
    const std::string text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) < 0) std::abort();
}

// Added before the frame's own handler, so it runs after that one let the event go:
// by then the frame's releases are done.
BOOL WINAPI ReportReleases(DWORD event) {
    Say("event " + std::to_string(event) + ", live COM objects: " + std::to_string(platform::LiveComObjects().load()));
    Sleep(holdMilliseconds);
    Say("handler done");
    return FALSE;
}

HRESULT SlowEmptyPlan(GraphPlanState&) {
    Say("plan started");
    Sleep(planMilliseconds);
    return S_OK;
}

void WritePid() {
    const char* path = std::getenv("PROBE_PID_FILE");
    if (path == nullptr) return;
    if (std::FILE* file = std::fopen(path, "w")) {
        std::fprintf(file, "%d\n", static_cast<int>(getpid()));
        std::fclose(file);
    }
}

DWORD Number(int argc, char** argv, int index) {
    return index < argc ? static_cast<DWORD>(std::strtoul(argv[index], nullptr, 10)) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    WritePid();
    const std::string mode = argc > 1 ? argv[1] : "frame";
    if (mode == "frame") {
        planMilliseconds = Number(argc, argv, 2);
        holdMilliseconds = Number(argc, argv, 3);
        SetConsoleCtrlHandler(ReportReleases, TRUE);
        return RunProgramFrame(SlowEmptyPlan);
    }
    if (mode == "late-frame") {
        Say("waiting");
        Sleep(Number(argc, argv, 2));
        return RunProgramFrame([](GraphPlanState&) { return S_OK; });
    }
    if (mode == "box") {
        _kbhit();
        Say("ready");
        Sleep(Number(argc, argv, 2));
        MessageBoxW(nullptr, u"Probe box: press Enter", u"Error!", MB_OK | MB_ICONERROR);
        Say("box closed, key pending: " + std::to_string(_kbhit() != 0));
        return 0;
    }
    return 2;
}
