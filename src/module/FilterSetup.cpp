/*
 * Constant tables linked by pointers: the filter entry refers to the pin array, and both pins
 * share one media type, audio with any subtype.
 */
#include "module/FilterSetup.h"

#include "filter/TempoFilter.h"
#include "platform/dshow/MediaType.h"

const AMOVIESETUP_MEDIATYPE sudKadrelPinTypes = {&MEDIATYPE_Audio, &GUID_NULL};

const AMOVIESETUP_PIN sudKadrelPins[2] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, L"Output", 1, &sudKadrelPinTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, L"Input", 1, &sudKadrelPinTypes},
};

// The 2 must match the length of sudKadrelPins.
const AMOVIESETUP_FILTER sudKadrelFilter = {&CLSID_KadrelTempoFilter, KadrelFilterName,
                                            MERIT_DO_NOT_USE - 1, 2, sudKadrelPins};
