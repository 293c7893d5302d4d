/*
 * Writes progress text to stdout and flushes at once, so a line shows even if the program then
 * blocks.
 */
#include "graphkit/console_lines.h"

void WriteNarrowLine(const char* text) {
    std::fputs(text, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void WriteWideLine(std::initializer_list<const OLECHAR*> pieces) {
    for (const OLECHAR* piece : pieces) {
        if (piece != nullptr) fputws(piece, stdout);
    }
    fputws(OLESTR("\n"), stdout);
    std::fflush(stdout);
}
