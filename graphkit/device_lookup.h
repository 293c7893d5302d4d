// Finding a device or filter by the exact friendly name of its entry in a category.
#pragma once

#include "graphkit/media_platform.h"

// Equal when the recorded lengths agree and every code unit agrees in its low 8 bits.
// A null name equals an empty one.
int NamesEqual(BSTR nameRead, BSTR wantedName);

// The moniker of the category's first entry whose "FriendlyName" equals the wanted
// name, carrying one reference for the caller; null when there is none.
IMoniker* FindDeviceMoniker(ICreateDevEnum* pDeviceEnum, GUID DEVICE_CLSID, BSTR wantedName);
