// The command line: the programs record without arguments, and answer only the usual
// requests for help and for the version. Anything else is refused before anything is
// recorded, so a flag typed to learn about the program never replaces the last take.
#pragma once

#include "graphkit/media_platform.h"

// What the help says of one program.
struct ProgramDescription {
    const char* name;       // as it is started: "micrecorder"
    const WCHAR* wideName;  // the same, for the boxes
    const char* purpose;    // what it does, as the help's first sentence goes on after the name
    const char* file;       // where the file goes
    const char* devices;    // the devices it looks for, one indented line each
};

// -1 when the program is to record (no arguments). Otherwise its exit status, once the
// help or the version is printed (0) or an argument is refused (2).
int AnswerArguments(int argc, char** argv, const ProgramDescription& program);
