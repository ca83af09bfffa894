// The filter setup data Kadrel registers with the filter mapper: an in-place
// audio transform with one input and one output pin, of a merit that keeps
// automatic graph building from ever picking it.
#pragma once

#include "platform/server/FactoryTemplate.h"

extern const AMOVIESETUP_MEDIATYPE sudKadrelPinTypes;
extern const AMOVIESETUP_PIN sudKadrelPins[2];
extern const AMOVIESETUP_FILTER sudKadrelFilter;
