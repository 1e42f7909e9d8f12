// A three-valued result: 0, 1 and 2, whose meaning each function that returns
// one states.
#ifndef AR_TRISTATE_H
#define AR_TRISTATE_H

namespace AR {

enum TRISTATE : int { TRISTATE_0 = 0, TRISTATE_1 = 1, TRISTATE_2 = 2 };

}  // namespace AR

#endif
