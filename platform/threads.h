#pragma once
// Worker threads for pieces of work that do not depend on each other (the strips
// of a picture, the bands of an export). The calling thread works too, so a call
// from inside a worker, or with every worker busy, still makes progress.
#include <cstdint>
#include <functional>

// Threads a parallel call may use, the caller included: CORVANE_THREADS when set
// (1 keeps everything on the calling thread), else the cores the process may run on.
int WorkerThreads();

// Runs Body(0) .. Body(Count - 1), several at a time, and returns when all that
// were started have ended. When pieces throw, the exception of the lowest index
// is thrown again here, as a loop in index order would have thrown it first;
// pieces above a failed index may then be skipped. MaxThreads limits the threads
// used (0: WorkerThreads()).
void ParallelFor(int64_t Count, const std::function<void(int64_t)>& Body, int MaxThreads = 0);
