// Text forms for log lines, the camera names, a logger front that splits long
// texts into lines, and a few small stateless helpers shared by the trackers
// and the filter core.
#ifndef VIO_VIOUTIL_H
#define VIO_VIOUTIL_H

#include "AR/Common/String.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstddef>
#include <cstdio>

namespace VIO {

// The longest text handed to the logger as one line.
const unsigned int MAX_LOG_LINE_LEN = 900;

AR::Common::String toARString(int value);
AR::Common::String toARString(unsigned int value);
// "Time?" for the invalid stamp (all bits set), else "Time=<seconds, 3 decimals>s".
AR::Common::String toARString(const AR::Common::TimeStamp& time);
// The value taken as a time stamp in nanoseconds.
AR::Common::String toARString(const long long& time);
AR::Common::String toARString(double value);

// "(x,y,z)", each component as "%g", no blanks.
AR::Common::String vecToString(const AR::Math::Vec3F& v);
// The same form for a vector of any length: "(" + the elements as "%g" separated by
// "," + ")".
template <class F, int S, class L, class ST>
AR::Common::String vecToString(const AR::Math::Vector<F, S, L, ST>& v) {
    AR::Common::String text("(");
    for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) text.append(",");
        text.append(toARString(double(v.getItem(i))));
    }
    text.append(")");
    return text;
}
// The three rows as vecToString, one per line.
AR::Common::String matToString(const AR::Math::Matrix<float, 3, 3>& m);
// Each row as "(a, b)" followed by a line break, the numbers as toARString(double).
AR::Common::String matToString(const AR::Math::Matrix<float, 2, 2>& m);
// The same form for a rigid transform [R | t].
AR::Common::String matToString(const AR::Math::Matrix<float, 3, 4>& m);

// "left" for 0, "right" for 1.
AR::Common::String cameraIdToString(unsigned int cameraId);

// Logs the text at level 1 (ERROR) to 5 (VERBOSE) in lines of at most
// MAX_LOG_LINE_LEN characters, cut at newlines, which are not logged.
void LOG_STRING(const AR::Common::String& string, int level);
// Logs the text as one line.
void LOG_PRIV_STRING_int(const AR::Common::String& string, int level);

// The file at path opened for writing, created or emptied, through the platform
// layer (which reports a failure); null when it cannot be opened. Closed with
// arFileClose.
std::FILE* openFileForWriting(const char* path);

// True during the first 31 ms of every second of the stamp.
bool oncePerSecond(const AR::Common::TimeStamp& time);

// Local date and time as "YYYYMMDDhhmmss".
AR::Common::String getTimeString();

// The rotation that maps the measured gravity g onto (-|g|, 0, 0).
AR::Math::Matrix<float, 3, 3> getGravityAlignMatrix(const AR::Math::Vec3F& gravity);

// Removes the directory and everything below it when it exists. Links inside
// the tree are removed, never followed; paths that are not a directory, the
// file-system root and the working directory or one above it are refused.
void remove_directory(const AR::Common::String& path);

// The refusal of remove_directory, decided on names alone: false for the root,
// the working directory and every folder above it. A relative path is taken
// from the working directory, which must be absolute; ".." is resolved by
// name, so callers resolve links first.
bool mayRemoveDirectory(const AR::Common::String& path, const AR::Common::String& workingDirectory);

}  // namespace VIO

#endif
