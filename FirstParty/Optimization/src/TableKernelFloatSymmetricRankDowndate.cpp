// One dispatch table of the block kernels, filled at build time.
#include "AR/Math/Optimization/TableKernel.h"

namespace AR {
namespace Math {
namespace Optimization {

template const std::array<TableKernel<float>::Product, 100> TableKernel<float>::symmetricRankDowndateTable;

}  // namespace Optimization
}  // namespace Math
}  // namespace AR
