// Appends rows of fixed-type columns to a NumPy ".npy" file (format 1.0). The
// header's shape is rewritten after every row, so the file can be read at any
// time, even after the program stopped. The file is created with the first
// row: the library's dumps exist from load on, and one that nothing writes
// into leaves no file behind (nor empties an old one). Column types: int64_t, int32_t, uint16_t,
// uint32_t, uint64_t and AR::Math::Vector<float, N>.
#ifndef AR_COMMON_NUMPYDUMPIMPL_H
#define AR_COMMON_NUMPYDUMPIMPL_H

#include "AR/Common/ArrayView.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/String.h"
#include "AR/Math/Vector.h"
#include "arFile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace AR {
namespace Common {

namespace NumpyDumpColumn {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "columns are written as raw little-endian bytes");

// One column type: its entry in the type description, its size and its raw
// bytes, put at the cursor of a row being assembled.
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
    static constexpr uint32_t BYTES = sizeof(T);
    static void put(unsigned char*& cursor, const T& value) {
        std::memcpy(cursor, &value, sizeof(T));
        cursor += sizeof(T);
    }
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
    static constexpr uint32_t BYTES = N * sizeof(float);
    static void put(unsigned char*& cursor, const AR::Math::Vector<float, N>& value) {
        for (int i = 0; i < N; ++i) {
            const float item = value.getItem(static_cast<size_t>(i));
            std::memcpy(cursor, &item, sizeof(float));
            cursor += sizeof(float);
        }
    }
};

}  // namespace NumpyDumpColumn

template <class... A>
class NumpyDumpImpl {
public:
    // The names are borrowed for the dump's lifetime.
    NumpyDumpImpl(ArrayView<const char*> names, const char* fileName)
        : file(0), columnNames(names), editStart(0), rowCount(0), createPending(false) {
        AR_ASSERT(sizeof...(A) == columnNames.size());
        open(fileName);
    }

    ~NumpyDumpImpl() { close(); }

    NumpyDumpImpl(const NumpyDumpImpl&) = delete;
    NumpyDumpImpl& operator=(const NumpyDumpImpl&) = delete;

    // Starts a new dump: its first row creates (truncates) the file. A file
    // that fails to open makes every later row a no-op.
    void open(const char* fileName) {
        close();
        rowCount = 0;
        fileNameText = fileName ? fileName : "";
        createPending = true;
    }

    // Appends one row and makes the header's shape count it. The platform
    // flushes every write: the row goes out in one.
    void dump(A... values) {
        unsigned char row[ROW_BYTES > 0 ? ROW_BYTES : 1];
        unsigned char* cursor = row;
        (NumpyDumpColumn::Column<A>::put(cursor, values), ...);
        mutex.lock();
        // Under the lock: the first rows may come from several threads.
        if (createPending) create();
        if (!file) {
            mutex.unlock();
            return;
        }
        arFileWrite(file, row, 1, ROW_BYTES);
        ++rowCount;
        // The shape holds eight digits; beyond that the header keeps its last count.
        if (rowCount <= MAX_ROWS) {
            shapeText.format("%u,), }", static_cast<unsigned int>(rowCount));
            if (shapeText.size() < SHAPE_FIELD_LENGTH) shapeText.append(SHAPE_FIELD_LENGTH - shapeText.size(), ' ');
            arFileSetPosition(file, editStart, SEEK_SET);
            arFileWrite(file, shapeText.c_str(), 1, SHAPE_FIELD_LENGTH);
            arFileSetPosition(file, 0, SEEK_END);
        }
        mutex.unlock();
    }

private:
    // "00000000,), }": the row count digits and the end of the dictionary.
    static constexpr uint32_t SHAPE_FIELD_LENGTH = 13;
    static constexpr uint32_t MAX_ROWS = 99999999u;
    static constexpr uint32_t PREAMBLE_LENGTH = 10;
    static constexpr uint32_t ROW_BYTES = (0u + ... + NumpyDumpColumn::Column<A>::BYTES);

    // The file with its header and no rows yet.
    void create() {
        createPending = false;
        const char* name = fileNameText.c_str();
        AR_LOG_INFO("NumpyDumpImpl create file %s", name);
        const ARFilePath path = {name, nullptr};
        file = arFileOpen(&path, AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE | AR_FILE_BINARY);
        if (!file) {
            AR_LOG_ERROR("NumpyDumpImpl create file %s failed", name);
            return;
        }
        writeHeader();
    }

    void close() {
        if (file) arFileClose(file);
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
        arFileWrite(file, preamble, 1, sizeof(preamble));
        arFileWrite(file, header.c_str(), 1, header_size);
    }

    FILE* file;
    ArrayView<const char*> columnNames;
    uint32_t editStart;
    uint32_t rowCount;
    String shapeText;
    Mutex mutex;
    // The file the first row creates.
    String fileNameText;
    bool createPending;
};

}  // namespace Common
}  // namespace AR

#endif
