// Progress lines on standard output: fixed texts as narrow lines, lines that carry a
// name as wide lines. Each line ends with a line break and a flush.
#pragma once

#include <initializer_list>

#include "graphkit/media_platform.h"

void WriteNarrowLine(const char* text);
// Writes the pieces one after the other; a null piece writes nothing.
void WriteWideLine(std::initializer_list<const OLECHAR*> pieces);
