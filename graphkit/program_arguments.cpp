/*
 * Turns the command line into either a go-ahead to record or an exit status. The whole line is
 * scanned first, and only then is one answer printed, so a refused argument leaves standard output
 * empty.
 */
#include "graphkit/program_arguments.h"

#include <cstdio>
#include <cstring>

namespace {

// Negative, because RunProgram takes any answer of 0 or more as the exit status.
constexpr int kRecord = -1;
constexpr int kAnswered = 0;
// The usual status of a command line that cannot be used.
constexpr int kRefused = 2;

bool AsksForHelp(const char* argument) {
    // The first-character test keeps an empty system switch from matching an empty argument.
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
           (kSystemHelpSwitch[0] != 0 && std::strcmp(argument, kSystemHelpSwitch) == 0);
}

void PrintHelp(const ProgramDescription& program) {
    std::printf("Usage: %s [--help | --version]\n\n", program.name);
    std::printf("%s %s.\n", program.name, program.purpose);
    std::printf("The file: %s.\nEach run replaces the file of the run before.\n", program.file);
    std::printf("%s\n\n", kHowToStop);
    // No line break is added after the devices, so that text must end its own last line.
    std::printf("It finds its devices by these exact names, descriptions cut to 31 characters:\n%s", program.devices);
    std::printf("%s", kWhereDevicesAre);
    std::printf("%s\n\n  -h, --help   print this help and exit\n  --version    print the version and exit\n",
                ManualPointer(program.name).c_str());
}

}  // namespace

int AnswerArguments(int argc, char** argv, const ProgramDescription& program) {
    bool help = false;
    bool version = false;
    // Requests are only noted here: "--help x" still returns 2 without printing the help.
    for (int i = 1; i < argc; ++i) {
        if (AsksForHelp(argv[i])) {
            help = true;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            version = true;
        } else {
            std::fprintf(stderr, "%s: unknown argument \"%s\"; it takes none (try %s --help)\n", program.name, argv[i],
                         program.name);
            return kRefused;
        }
    }
    // Help wins when both were asked for, in either order.
    if (help) {
        PrintHelp(program);
    } else if (version) {
        std::printf("%s %s\n", program.name, MIC_VERSION);
    } else {
        return kRecord;
    }
    std::fflush(stdout);
    return kAnswered;
}
