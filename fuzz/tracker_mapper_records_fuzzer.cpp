// The readers of the records that travel between the trackers and the mapper, as
// the frame dumps hold them: their text forms (map ids, frames, poses, observed
// map points, tracking states, candidates, sightings, tracking results, tracker
// initialisation points, correspondences, point lists, cameras) and their framed
// binary forms (tracking results, candidates, initialisation points, observed map
// points). A binary record that reads is written again and must read back to the
// same bytes; a text record that reads is written again.
//
// Input: a mode byte (the reader, modulo 16), then the text or the bytes.
#include "AR/Common/IO.h"
#include "AR/Common/InStreamBuffer.h"
#include "FuzzSupport.h"
#include "SLAM/mapfiles/RecordIO.h"

#include <cstdint>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The readers of records whose types come from elsewhere (poses, correspondences)
// are SLAM's: they are named here, not found by their argument types.
using SLAM::operator>>;
using SLAM::operator<<;

template <class T>
void text(const std::string& input, T& record) {
    std::istringstream in(input);
    in >> record;
    if (!in) return;
    std::ostringstream out;
    out << record;
}

template <class T>
std::string written(const T& record) {
    std::ostringstream out;
    AR::Common::IO<T>::write(out, record);
    return out.str();
}

// A framed record from the bytes; one that reads writes back to bytes that read
// back to themselves.
template <class T>
void framed(const std::string& input, T& first, T& second) {
    std::vector<char> bytes(input.begin(), input.end());
    AR::Common::IOHelpers::InStreamBuffer buffer(bytes.data(), bytes.data() + bytes.size());
    std::istream in(&buffer);
    AR::Common::IO<T>::read(in, first);
    if (!in) return;
    const std::string once = written(first);
    std::istringstream again(once);
    AR::Common::IO<T>::read(again, second);
    if (!again || written(second) != once) __builtin_trap();
}

SLAM::TrackingResults::Ptr emptyResults() {
    SLAM::TrackingResults::Ptr r = SLAM::TrackingResults::makeTrackingResults();
    r->currentImagePointsPixelCoordinates.clear();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 16) {
        case 0: {
            SLAM::ModelCorrespondence record;
            text(input, record);
            break;
        }
        case 1: {
            SLAM::MapId record;
            text(input, record);
            break;
        }
        case 2: {
            SLAM::FrameInfo record;
            text(input, record);
            break;
        }
        case 3: {
            SLAM::Pose record;
            text(input, record);
            break;
        }
        case 4: {
            SLAM::ObservedMapPoint record;
            text(input, record);
            break;
        }
        case 5: {
            SLAM::TRACKING_STATE record = SLAM::TRACKING_STATE();
            std::istringstream in(input);
            in >> record;
            if (in) {
                std::ostringstream out;
                out << record;
            }
            break;
        }
        case 6: {
            SLAM::MapPointCandidate record;
            text(input, record);
            break;
        }
        case 7: {
            SLAM::MapPoint::Sighting record;
            text(input, record);
            break;
        }
        case 8: {
            SLAM::TrackingResults::Ptr record = emptyResults();
            text(input, *record);
            break;
        }
        case 9: {
            SLAM::InitTrackerPoint record;
            text(input, record);
            break;
        }
        case 10: {
            AR::Common::Vector<AR::Math::Vec2F> record;
            std::istringstream in(input);
            SLAM::operator>>(in, record);
            break;
        }
        case 11: {
            AR::CV::Camera<float> record;
            text(input, record);
            break;
        }
        case 12: {
            SLAM::TrackingResults::Ptr first = emptyResults(), second = emptyResults();
            framed(input, *first, *second);
            break;
        }
        case 13: {
            SLAM::MapPointCandidate first, second;
            framed(input, first, second);
            break;
        }
        case 14: {
            SLAM::InitTrackerPoint first, second;
            framed(input, first, second);
            break;
        }
        default: {
            SLAM::ObservedMapPoint first, second;
            framed(input, first, second);
            break;
        }
    }
    VkFuzz::quietVerboseLogger();
    return 0;
}
