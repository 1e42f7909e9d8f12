/*
 * Instantiates the optimisation for models 4 and 5.
 */
#include "OptimizeParamsByModel.h"

namespace VIOCalib {

VIOCALIB_OPTIMIZE_PARAMS_BY_MODEL(4)
VIOCALIB_OPTIMIZE_PARAMS_BY_MODEL(5)

}  // namespace VIOCalib
