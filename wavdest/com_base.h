// The DLL's COM objects are built on the project's one reference-counting base, the same
// that the Linux platform's objects use.
#pragma once

#include "combase/com_object.h"

namespace wavdest {

using combase::AnswerInterface;
using combase::ComObject;
using combase::ComPtr;
using combase::InterfaceEntry;
using combase::LiveComObjects;
using combase::MakeCom;

}  // namespace wavdest
