// The program frame, for driving in a real terminal. The arguments are this probe's own
// (the real programs take none):
//   frame <plan ms>              the frame with an empty plan that takes <plan ms>
//   record <drain ms> <box ms>   the frame with a graph whose file takes <drain ms> to
//                                finish once the graph stops; with <box ms> above 0, the
//                                graph posts a failure that leaves it recording that many
//                                ms after it starts, so an error box opens on the terminal
//   late-frame <ms>              sleeps before the frame, so before the console's first use
//   box <ms>                     takes the terminal, sleeps, shows an error box
// It writes its process id to the file named by PROBE_PID_FILE, and says on standard
// output when its plan starts and when the file begins and ends finishing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "graphkit/program_frame.h"
#include "platform/com/com_object.h"
#include "platform/graph/filter_base.h"

namespace {

DWORD planMilliseconds = 0;
DWORD drainMilliseconds = 0;
DWORD boxMilliseconds = 0;

void Say(const std::string& line) {
    const std::string text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) < 0) std::abort();
}

// Stands in for the file writer on a slow disk: its stop returns once the file is finished.
class SlowFile : public platform::FilterBase {
protected:
    platform::Failure OnRun() override {
        if (boxMilliseconds > 0) {
            failure_ = std::thread([this] {
                Sleep(boxMilliseconds);
                PostEvent(EC_ERROR_STILLPLAYING, VFW_E_NO_AUDIO_HARDWARE);
            });
        }
        return S_OK;
    }
    void OnStop() override {
        if (failure_.joinable()) failure_.join();
        Say("finishing the file");
        Sleep(drainMilliseconds);
        Say("file finished");
    }

private:
    std::thread failure_;
};

HRESULT SlowEmptyPlan(GraphPlanState&) {
    Say("plan started");
    Sleep(planMilliseconds);
    return S_OK;
}

HRESULT SlowFilePlan(GraphPlanState& state) {
    IBaseFilter* pFile = platform::MakeCom<SlowFile>();
    const HRESULT hr = state.pGraph->AddFilter(pFile, OLESTR("slow file"));
    pFile->Release();
    return hr;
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
        return RunProgramFrame(SlowEmptyPlan);
    }
    if (mode == "record") {
        drainMilliseconds = Number(argc, argv, 2);
        boxMilliseconds = Number(argc, argv, 3);
        return RunProgramFrame(SlowFilePlan);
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
