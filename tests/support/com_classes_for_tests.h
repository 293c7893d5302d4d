// A test program that links com_classes_for_tests.cpp creates its COM classes through
// this table instead of the platform's, so a test can make the set-up of the program
// frame fail where a real system rarely does.
#pragma once

#include "platform/com/interfaces.h"

namespace support {

// CoCreateInstance of this class fails with the status (S_OK puts it back).
void FailClass(REFCLSID clsid, HRESULT status);
// The filter graph manager made from now on does not answer this interface.
void RefuseGraphInterface(REFIID iid);
// Puts every class back as the platform makes it.
void ResetClassFaults();

}  // namespace support
