// The library's time type: nanoseconds since the DSP clock started. Stamps compare
// by their counts taken as signed values.
#ifndef AR_COMMON_TIMESTAMP_H
#define AR_COMMON_TIMESTAMP_H

#include <cstdint>

namespace AR {
namespace Common {

class TimeStamp {
public:
    TimeStamp() : count_(0) {}

    static TimeStamp current();
    static TimeStamp fromSeconds(double seconds);
    static TimeStamp fromNanoSeconds(uint64_t nanoseconds);

    void setCurrent();
    void setAsSeconds(double seconds);
    void setAsNanoSeconds(uint64_t nanoseconds);

    double getAsSeconds() const;
    // Negative for stamps older than the library's load.
    double getAsSecondsSinceAppStartup() const;
    uint64_t getAsNanoSeconds() const { return count_; }
    double getAsMilliseconds() const;

    bool operator==(const TimeStamp& other) const { return count_ == other.count_; }
    bool operator!=(const TimeStamp& other) const { return count_ != other.count_; }
    bool operator<(const TimeStamp& other) const { return signedCount() < other.signedCount(); }
    bool operator>(const TimeStamp& other) const { return other < *this; }
    bool operator<=(const TimeStamp& other) const { return !(other < *this); }
    bool operator>=(const TimeStamp& other) const { return !(*this < other); }

private:
    int64_t signedCount() const { return static_cast<int64_t>(count_); }
    uint64_t count_;
};

// No time yet: -1, all bits set.
inline const TimeStamp UNINIT_TIMESTAMP = TimeStamp::fromNanoSeconds(~uint64_t(0));

}  // namespace Common
}  // namespace AR

#endif
