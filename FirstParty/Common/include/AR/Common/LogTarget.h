// A sink for finished log lines. The logger only keeps the pointers of its
// targets; whoever registers a target unregisters and deletes it. writeLine runs
// under the logger's mutex, so a target must not log itself.
#ifndef AR_COMMON_LOGTARGET_H
#define AR_COMMON_LOGTARGET_H

namespace AR {
namespace Common {

class LogTarget {
public:
    // The line is NUL-terminated and only valid during the call.
    virtual void writeLine(const char* line) = 0;
    virtual ~LogTarget() {}
};

}  // namespace Common
}  // namespace AR

#endif
