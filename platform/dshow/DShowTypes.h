// Basic types, result codes and interface identifiers of the media-framework
// stand-in. Identifiers and result codes other than VFW_E_TYPE_NOT_ACCEPTED are
// our own fixed values: nothing outside this process depends on them.
#pragma once

#include <cstdint>

#include "platform/com/ComTypes.h"
#include "platform/win/WinTypes.h"

using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LONGLONG = std::int64_t;
using LONG_PTR = std::intptr_t;
// Stream time in units of 100 ns.
using REFERENCE_TIME = LONGLONG;

// Win32's value for a wait with no time limit. As a signed 32-bit number it is -1, and
// CFilterGraph::WaitForCompletion likewise treats a negative timeout as unlimited.
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
// Characters of a filter or pin name, terminator included.
inline constexpr int MAX_FILTER_NAME = 128;
// The terminator uses one of the 128 characters, so a name of 127 fits and one of 128 is reported
// as VFW_E_NAME_TOO_LONG.
inline constexpr int MAX_PIN_NAME = 128;

// Seen from the filter that owns the pin. The graph code presets its direction variables to
// PINDIR_INPUT, so a pin counts as an input unless QueryDirection says otherwise.
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// CFilterGraph goes from stopped to running by way of paused, since its Run calls Pause first;
// Stop goes straight back to stopped from either state.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
using OAFilterState = LONG;

// Success codes.
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;

// Failure codes of the framework.
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
// The failure codes have the top bit set, so as signed HRESULTs they are negative and FAILED is
// true for them.
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHResult(0x80040200u);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeHResult(0x80040201u);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHResult(0x80040202u);
// CFilterGraph::Reconnect passes this on when the pin has no peer: reconnecting renews an existing
// connection and does not create one.
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHResult(0x80040203u);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHResult(0x80040204u);
// CFilterGraph::ConnectDirect returns this when its first pin is not an output. It does not test
// the second pin, but leaves that to the Connect call.
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHResult(0x80040205u);
inline constexpr HRESULT VFW_E_NOT_STOPPED = MakeHResult(0x80040206u);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = MakeHResult(0x80040207u);
inline constexpr HRESULT VFW_E_SIZENOTSET = MakeHResult(0x80040208u);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHResult(0x80040209u);
// CFilterGraph::WaitForCompletion returns this unless the graph is running, so a paused graph
// cannot be waited on.
inline constexpr HRESULT VFW_E_WRONG_STATE = MakeHResult(0x8004020Au);
// Returned by the graph when RemoveFilter finds no filter with the same object identity, or
// FindFilterByName no exact name.
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeHResult(0x8004020Bu);
// Also the answer when a pin's owner cannot be determined, because CFilterGraph::OwnsPin treats a
// failed QueryPinInfo as not owned.
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHResult(0x8004020Cu);
// CFilterGraph::AddFilter does not itself reject a taken name: it appends a number until the name
// is free.
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeHResult(0x8004020Du);
inline constexpr HRESULT VFW_E_NAME_TOO_LONG = MakeHResult(0x8004020Eu);

// Event codes a filter sends to its graph (IMediaEventSink::Notify).
inline constexpr LONG EC_COMPLETE = 0x01;
// One of these ends a wait at once, while EC_COMPLETE is counted until each renderer has reported.
// If both have arrived, WaitForCompletion reports this one.
inline constexpr LONG EC_ERRORABORT = 0x03;

// {F3AA9E33-6E59-4EDB-A559-9AAEBF45ABE3}
inline constexpr IID IID_IPersist = {
    0xF3AA9E33, 0x6E59, 0x4EDB, {0xA5, 0x59, 0x9A, 0xAE, 0xBF, 0x45, 0xAB, 0xE3}};
// {41EB23CD-493B-4D81-B2A9-6FD38C52B092}
inline constexpr IID IID_IMediaFilter = {
    0x41EB23CD, 0x493B, 0x4D81, {0xB2, 0xA9, 0x6F, 0xD3, 0x8C, 0x52, 0xB0, 0x92}};
// {078F974E-7DFD-48D6-8D17-5C793DC5A26F}
inline constexpr IID IID_IBaseFilter = {
    0x078F974E, 0x7DFD, 0x48D6, {0x8D, 0x17, 0x5C, 0x79, 0x3D, 0xC5, 0xA2, 0x6F}};
// {BBFD5124-7092-46F1-8223-5B8E72A049B1}
inline constexpr IID IID_IPin = {
    0xBBFD5124, 0x7092, 0x46F1, {0x82, 0x23, 0x5B, 0x8E, 0x72, 0xA0, 0x49, 0xB1}};
// {CFC1DA49-DFA1-4B50-A991-3EA74A6B51DC}
inline constexpr IID IID_IMemInputPin = {
    0xCFC1DA49, 0xDFA1, 0x4B50, {0xA9, 0x91, 0x3E, 0xA7, 0x4A, 0x6B, 0x51, 0xDC}};
// {D1335266-C755-47D5-B205-E6552216A29E}
inline constexpr IID IID_IEnumPins = {
    0xD1335266, 0xC755, 0x47D5, {0xB2, 0x05, 0xE6, 0x55, 0x22, 0x16, 0xA2, 0x9E}};
// {DF7AF3F7-A2C9-4D35-8BF9-EAA54EFDBB34}
inline constexpr IID IID_IEnumMediaTypes = {
    0xDF7AF3F7, 0xA2C9, 0x4D35, {0x8B, 0xF9, 0xEA, 0xA5, 0x4E, 0xFD, 0xBB, 0x34}};
// {54E7B8D1-B15E-4AA1-82F5-4E00A90026B6}
inline constexpr IID IID_IMediaSample = {
    0x54E7B8D1, 0xB15E, 0x4AA1, {0x82, 0xF5, 0x4E, 0x00, 0xA9, 0x00, 0x26, 0xB6}};
// {829894FA-B659-4E10-9EE6-67B23831CDB0}
inline constexpr IID IID_IMemAllocator = {
    0x829894FA, 0xB659, 0x4E10, {0x9E, 0xE6, 0x67, 0xB2, 0x38, 0x31, 0xCD, 0xB0}};
// {A735DFA4-FF9F-47D1-BB80-408067640421}
inline constexpr IID IID_IFilterGraph = {
    0xA735DFA4, 0xFF9F, 0x47D1, {0xBB, 0x80, 0x40, 0x80, 0x67, 0x64, 0x04, 0x21}};
// {C6D20E7F-710E-4C4A-AFC3-A48ABA1C60A0}
inline constexpr IID IID_IGraphBuilder = {
    0xC6D20E7F, 0x710E, 0x4C4A, {0xAF, 0xC3, 0xA4, 0x8A, 0xBA, 0x1C, 0x60, 0xA0}};
// {321671CD-0D9C-423F-A6E3-711439AA9ACA}
inline constexpr IID IID_IMediaControl = {
    0x321671CD, 0x0D9C, 0x423F, {0xA6, 0xE3, 0x71, 0x14, 0x39, 0xAA, 0x9A, 0xCA}};
// {7E7D88E8-D22E-4E47-8B3C-9B9A894FD507}
inline constexpr IID IID_IMediaEvent = {
    0x7E7D88E8, 0xD22E, 0x4E47, {0x8B, 0x3C, 0x9B, 0x9A, 0x89, 0x4F, 0xD5, 0x07}};
// {4C9DFD0A-2E43-482F-8CCF-B639612F2678}
inline constexpr IID IID_IMediaEventSink = {
    0x4C9DFD0A, 0x2E43, 0x482F, {0x8C, 0xCF, 0xB6, 0x39, 0x61, 0x2F, 0x26, 0x78}};

// Class identifiers of the framework's own objects.
// {6D342DE5-A637-4F0C-B57C-6C447F35D338}
inline constexpr CLSID CLSID_FilterGraph = {
    0x6D342DE5, 0xA637, 0x4F0C, {0xB5, 0x7C, 0x6C, 0x44, 0x7F, 0x35, 0xD3, 0x38}};
// {8578AA59-BACA-43CD-A459-D61D2E1B0896}
inline constexpr CLSID CLSID_MemoryAllocator = {
    0x8578AA59, 0xBACA, 0x43CD, {0xA4, 0x59, 0xD6, 0x1D, 0x2E, 0x1B, 0x08, 0x96}};
// {D56B50B7-BCE2-4C09-8439-23181C2BA034}
inline constexpr CLSID CLSID_NullRenderer = {
    0xD56B50B7, 0xBCE2, 0x4C09, {0x84, 0x39, 0x23, 0x18, 0x1C, 0x2B, 0xA0, 0x34}};
// {E12BD768-81E6-466A-92B5-2876EC6A865A}
inline constexpr CLSID CLSID_PcmSource = {
    0xE12BD768, 0x81E6, 0x466A, {0x92, 0xB5, 0x28, 0x76, 0xEC, 0x6A, 0x86, 0x5A}};
