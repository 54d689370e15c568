#pragma once
// Which implementation of the block transform runs. The fastest one the processor supports is
// chosen at first use; tests force each available one in turn to compare it with the byte
// cipher.

#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#define TRESOLIN_HAVE_AVX2_PATH 1
#endif

namespace tresolin {

// The path also chooses the extended encoding's expansion kernel.
enum class TransformPath { Portable, Avx2 };

std::vector<TransformPath> AvailableTransformPaths();
TransformPath ActiveTransformPath();
// Selects a path for the whole process; it must be one of AvailableTransformPaths().
void ForceTransformPath(TransformPath path);

}  // namespace tresolin
