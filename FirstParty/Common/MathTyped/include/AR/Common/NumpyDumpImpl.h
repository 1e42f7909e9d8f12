// Appends rows of fixed-type columns to a NumPy ".npy" file (format 1.0). The
// header's shape is rewritten after every row, so the file can be read at any
// time, even after the program stopped. Column types: int64_t, int32_t,
// uint16_t, uint32_t, uint64_t and AR::Math::Vector<float, N>.
#ifndef AR_COMMON_NUMPYDUMPIMPL_H
#define AR_COMMON_NUMPYDUMPIMPL_H

#include "AR/Common/ArrayView.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/String.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace AR {
namespace Common {

namespace NumpyDumpColumn {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "columns are written as raw little-endian bytes");

// One column type: its entry in the type description and its raw bytes.
template <class T>
struct Column;

template <class T>
struct ScalarColumn {
    static void describe(String& out, const char* name, const char* code) {
        out.append("('");
        out.append(name);
        out.append("','");
        out.append(code);
        out.append("')");
    }
    static void write(FILE* file, const T& value) { std::fwrite(&value, sizeof(T), 1, file); }
};

template <>
struct Column<int64_t> : ScalarColumn<int64_t> {
    static void describe(String& out, const char* name) { ScalarColumn::describe(out, name, "<i8"); }
};
template <>
struct Column<int32_t> : ScalarColumn<int32_t> {
    static void describe(String& out, const char* name) { ScalarColumn::describe(out, name, "<i4"); }
};
template <>
struct Column<uint16_t> : ScalarColumn<uint16_t> {
    static void describe(String& out, const char* name) { ScalarColumn::describe(out, name, "<u2"); }
};
template <>
struct Column<uint32_t> : ScalarColumn<uint32_t> {
    static void describe(String& out, const char* name) { ScalarColumn::describe(out, name, "<u4"); }
};
template <>
struct Column<uint64_t> : ScalarColumn<uint64_t> {
    static void describe(String& out, const char* name) { ScalarColumn::describe(out, name, "<u8"); }
};

template <int N>
struct Column<AR::Math::Vector<float, N>> {
    static_assert(N > 0, "a vector column has a fixed size");
    static void describe(String& out, const char* name) {
        char shape[16];
        std::snprintf(shape, sizeof(shape), "%d", N);
        out.append("('");
        out.append(name);
        out.append("','<f4',(");
        out.append(shape);
        out.append(",))");
    }
    static void write(FILE* file, const AR::Math::Vector<float, N>& value) {
        float items[N];
        for (int i = 0; i < N; ++i) items[i] = value.getItem(static_cast<size_t>(i));
        std::fwrite(items, sizeof(float), N, file);
    }
};

}  // namespace NumpyDumpColumn

template <class... A>
class NumpyDumpImpl {
public:
    // The names are borrowed for the dump's lifetime.
    NumpyDumpImpl(ArrayView<const char*> names, const char* fileName)
        : file(0), columnNames(names), editStart(0), rowCount(0) {
        AR_ASSERT(sizeof...(A) == columnNames.size());
        open(fileName);
    }

    ~NumpyDumpImpl() { close(); }

    NumpyDumpImpl(const NumpyDumpImpl&) = delete;
    NumpyDumpImpl& operator=(const NumpyDumpImpl&) = delete;

    // Starts a new, empty dump file; a file that fails to open makes every
    // later row a no-op.
    void open(const char* fileName) {
        const char* name = fileName ? fileName : "";
        logLine("NumpyDumpImpl create file %s", name);
        close();
        rowCount = 0;
        file = std::fopen(name, "wb");
        if (!file) {
            logLine("NumpyDumpImpl create file %s failed", name);
            return;
        }
        writeHeader();
    }

    // Appends one row and makes the header's shape count it.
    void dump(A... values) {
        if (!file) return;
        mutex.lock();
        (NumpyDumpColumn::Column<A>::write(file, values), ...);
        ++rowCount;
        // The shape holds eight digits; beyond that the header keeps its last count.
        if (rowCount <= MAX_ROWS) {
            shapeText.format("%u,), }", static_cast<unsigned int>(rowCount));
            if (shapeText.size() < SHAPE_FIELD_LENGTH) shapeText.append(SHAPE_FIELD_LENGTH - shapeText.size(), ' ');
            std::fseek(file, static_cast<long>(editStart), SEEK_SET);
            std::fwrite(shapeText.c_str(), 1, SHAPE_FIELD_LENGTH, file);
            std::fseek(file, 0, SEEK_END);
        }
        std::fflush(file);
        mutex.unlock();
    }

private:
    // "00000000,), }": the row count digits and the end of the dictionary.
    static constexpr uint32_t SHAPE_FIELD_LENGTH = 13;
    static constexpr uint32_t MAX_ROWS = 99999999u;
    static constexpr uint32_t PREAMBLE_LENGTH = 10;

    // Error level so that the lines show unless logging is off.
    static void logLine(const char* format, const char* name) { AR_LOG_ERROR(format, name); }

    void close() {
        if (file) std::fclose(file);
        file = 0;
    }

    template <size_t... I>
    void describeColumns(String& out, std::index_sequence<I...>) {
        ((NumpyDumpColumn::Column<A>::describe(out, columnName(I)), out.append(",")), ...);
    }

    // A missing name was reported at construction; the column gets an empty one.
    const char* columnName(size_t index) const {
        const char* name = index < columnNames.size() ? columnNames[index] : 0;
        return name ? name : "";
    }

    void writeHeader() {
        String header("{'descr': [");
        describeColumns(header, std::index_sequence_for<A...>());
        header.append("], 'fortran_order': False, 'shape': (00000000,), }");
        const uint32_t dictionaryLength = header.size();
        header.append(15 - (dictionaryLength + PREAMBLE_LENGTH) % 16, ' ');
        header.append("\n");
        const uint32_t header_size = header.size();
        AR_ASSERT(((header_size + 10) % 16) == 0);

        editStart = header.find(String("00000000"));
        AR_ASSERT(editStart != AR::Common::String::npos);
        editStart += PREAMBLE_LENGTH;

        const unsigned char preamble[PREAMBLE_LENGTH] = {0x93,
                                                         'N',
                                                         'U',
                                                         'M',
                                                         'P',
                                                         'Y',
                                                         1,
                                                         0,
                                                         static_cast<unsigned char>(header_size & 0xFF),
                                                         static_cast<unsigned char>((header_size >> 8) & 0xFF)};
        std::fwrite(preamble, 1, sizeof(preamble), file);
        std::fwrite(header.c_str(), 1, header_size, file);
        std::fflush(file);
    }

    FILE* file;
    ArrayView<const char*> columnNames;
    uint32_t editStart;
    uint32_t rowCount;
    String shapeText;
    Mutex mutex;
};

}  // namespace Common
}  // namespace AR

#endif
