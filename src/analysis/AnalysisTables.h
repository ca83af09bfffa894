// The shared analysis tables: window tables and sine tables, kept once per
// process in theBufferPool's two table lists so that every node and stream of
// the same size shares them.
//
// Contents:
//  - WindowTable of length L and type RaisedCosineWindow: a Hann period of
//    L + 2 samples, values[j] = 0.5 (1 + cos(2 pi (j + 1 - L/2) / (L + 2))),
//    peak 1.0 at j = L/2 - 1, zeros falling just outside the table.
//  - WindowTable of type GaussianWindow: values[j] = exp(-13.89 ((j - L/2) 2/L)^2).
//  - SineTable for transform size N: trunc(0.75 N + 2) values of sin(2 pi j / N).
//    Its sine view is the values themselves; its cosine view starts N/4
//    entries later, so cosView[i] = cos(2 pi i / N) for every index realFft uses.
//
// Indices: a table's index is its position in its list; lists only grow, so
// an index stays valid for the life of the pool. Look-ups are linear searches.
//
// Pool: the acquire operations build into theBufferPool, creating it first if
// the process has none yet (a GraphLock holder keeps the graph resources in use,
// so the pool lives at least as long as the hold).
//
// Threads: no locking here. Callers hold the GraphLock while they acquire or
// read a table. [graph lock held]
#pragma once

#include <cstdint>

// Window types of a WindowTable.
inline constexpr std::int32_t RaisedCosineWindow = 2;
inline constexpr std::int32_t GaussianWindow = 3;

// Index of the first window table with this length and type, building and
// appending one when there is none. NoIndex when no table can be had: a length
// of 0, a type other than the two above, or a full list. [graph lock held]
std::uint16_t acquireWindowTable(std::uint32_t length, std::int32_t type);

// The values of the window table at index, or null when the index is negative,
// not below the list's count, or no pool exists. [graph lock held]
const float* windowTableData(std::int32_t index);

// Finds the first sine table for this transform size, building and appending
// one when there is none, and points cosView and sinView into it. Returns the
// table's index. For a size of 0 or a full list both views are null and the
// result is NoIndex. [graph lock held]
std::uint16_t acquireSineTable(std::uint32_t size, const float*& cosView, const float*& sinView);
