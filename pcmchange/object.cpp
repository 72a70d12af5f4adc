// Life of the library object and the C-heap helpers of the converter.
#include "vexapcmchange.h"

#include <cstdlib>

// Every member starts zeroed (see the header): filters used before their
// set-up output silence instead of reading indeterminate memory.
Cvexapcmchange::Cvexapcmchange() = default;

// Releases the converter's buffers, in case the user did not call pcm_close.
Cvexapcmchange::~Cvexapcmchange() { pcm_close(); }

void* Cvexapcmchange::UTmalloc(int size) {
    if (size <= 0) return nullptr;
    return std::malloc(static_cast<size_t>(size));
}

void* Cvexapcmchange::UTrealloc(void* p, int size) {
    if (size <= 0) {
        std::free(p);
        return nullptr;
    }
    return std::realloc(p, static_cast<size_t>(size));
}

void Cvexapcmchange::UTfree(void* p) { std::free(p); }

float** Cvexapcmchange::MAfAllocMat(int rows, int cols) {
    if (rows <= 0 || cols <= 0) return nullptr;
    const long long total = static_cast<long long>(rows) * cols * static_cast<long long>(sizeof(float));
    if (total > 0x7fffffffLL) return nullptr;
    auto** row = static_cast<float**>(UTmalloc(rows * static_cast<int>(sizeof(float*))));
    auto* block = static_cast<float*>(UTmalloc(static_cast<int>(total)));
    if (row == nullptr || block == nullptr) {
        UTfree(row);
        UTfree(block);
        return nullptr;
    }
    for (int i = 0; i < rows; ++i) row[i] = block + static_cast<long>(i) * cols;
    return row;
}
