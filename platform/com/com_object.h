// The platform's COM objects are built on the project's one reference-counting base.
#pragma once

#include "combase/com_object.h"

namespace platform {

using combase::AnswerInterface;
using combase::ComObject;
using combase::ComPtr;
using combase::InterfaceEntry;
using combase::LiveComObjects;
using combase::MakeCom;

}  // namespace platform
