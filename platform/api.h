// Everything of the media platform that the programs use, as one include.
#pragma once

#include "platform/com/com_runtime.h"
#include "platform/com/guid.h"
#include "platform/com/interfaces.h"
#include "platform/com/status.h"
#include "platform/com/variant.h"
#include "platform/console/console.h"
#include "platform/crt/wide_format.h"
#include "platform/sync/sync.h"
