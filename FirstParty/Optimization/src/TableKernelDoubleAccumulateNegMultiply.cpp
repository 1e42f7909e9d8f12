// One dispatch table of the block kernels, filled at build time.
#include "AR/Math/Optimization/TableKernel.h"

namespace AR {
namespace Math {
namespace Optimization {

template const std::array<TableKernel<double>::Product, 1000> TableKernel<double>::accumulateNegMultiplyTable;

}  // namespace Optimization
}  // namespace Math
}  // namespace AR
