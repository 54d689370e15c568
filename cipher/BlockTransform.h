#pragma once
// Which implementation of the block transform runs. The fastest one the processor supports is
// chosen at first use; tests force each available one in turn to compare it with the byte
// cipher.

#include <vector>

namespace tresolin {

enum class TransformPath { Portable, Avx2 };

std::vector<TransformPath> AvailableTransformPaths();
TransformPath ActiveTransformPath();
// Selects a path for the whole process; it must be one of AvailableTransformPaths().
void ForceTransformPath(TransformPath path);

}  // namespace tresolin
