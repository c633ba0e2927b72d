#pragma once
// Rows of a picture decoded in bands, several bands at a time, each into its own
// rows of the bitmap, for the formats whose rows can be found without decoding
// the ones before them (PSD's byte counts, SGI's offset tables).
#include <cstdint>
#include <functional>

// Runs Band(First, Count) over bands that cover rows 0 to Rows - 1 in order, each
// of about 256 KB of RowBytes-byte rows, on at most Threads threads (0: as many as
// WorkerThreads()); one thread runs them in order on the caller. Done, when given,
// hears the rows of the unbroken run of finished bands from row 0, rising, one
// call at a time, the last with Rows. When bands throw, the exception of the first
// of them is raised here, as the loop on one thread would have raised it.
void DecodeRowBands(int Rows, int64_t RowBytes, int Threads, const std::function<void(int First, int Count)>& Band,
                    const std::function<void(int RowsDone)>& Done);
