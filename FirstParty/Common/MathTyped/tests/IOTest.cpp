/*
 * Checks IO<T>, which writes and reads a value in binary between two check codes, and
 * IOHelpers::readWrite below it, which moves the bare bytes without that frame. Expected bytes are
 * put together by hand, compared with what the stream received, and then read back field by field.
 * The failure tests feed wrong codes, cut records and counts that are too large, and look at the
 * result, the stream state and what was stored. Values are laid out as they lie in memory, so the
 * literal bytes used here assume a little-endian machine.
 */
#include "AR/Common/IO.h"

#include "AR/Common/InStreamBuffer.h"
#include "AR/Common/OutStreamBuffer.h"
#include "IORecords.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>
#include <typeinfo>
#include <vector>

using AR::Common::IO;
using IORecords::Sample;
using IORecords::Track;

namespace {

// Copies the object's memory as it is, so it suits plain numbers. A record with padding or
// pointers has to be built from its fields, as sampleBytes does.
template <class T>
std::string raw(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// As a little-endian 16-bit number these bytes are 0x3021, the 12321 that the error lines name as
// the correct code.
const std::string kCode("\x21\x30", 2);

// Each field depends on id, so mixed-up records are noticed. The number of tags is id % 4: id 3
// gives 3000, 3001 and 3002, while id 4 or 100 gives none. With the ids used here the tags stay
// within 16 bits, and the weights are exact in binary, so they can be compared with ==.
Sample makeSample(int32_t id) {
    Sample s;
    s.id = id;
    s.weight = 0.5 * id - 3.25;
    s.active = id % 2 != 0;
    s.position = AR::Math::Vec3F(1.f * id, -2.f, 3.5f);
    s.m = AR::Math::Matrix<float, 2, 2>(1.f, 2.f, 3.f, float(id));
    for (int i = 0; i < id % 4; ++i) s.tags.push_back(static_cast<uint16_t>(1000 * id + i));
    return s;
}

void expectSame(const Sample& a, const Sample& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.weight, b.weight);
    EXPECT_EQ(a.active, b.active);
    EXPECT_TRUE(a.position == b.position);
    EXPECT_TRUE(a.m == b.m);
    // Has to stop the helper when the sizes differ, because the loop below indexes both lists by
    // the size of the first.
    ASSERT_EQ(a.tags.size(), b.tags.size());
    for (uint32_t i = 0; i < a.tags.size(); ++i) EXPECT_EQ(a.tags[i], b.tags[i]);
}

// The bytes of a Sample, built field by field.
std::string sampleBytes(const Sample& s) {
    // Nothing is padded: the bool takes one byte, the matrix goes row by row, and a 32-bit count
    // comes before the tags.
    std::string bytes = raw(s.id) + raw(s.weight) + std::string(1, s.active ? '\x01' : '\x00');
    for (size_t i = 0; i < 3; ++i) bytes += raw(s.position.getItem(i));
    for (size_t r = 0; r < 2; ++r) {
        for (size_t c = 0; c < 2; ++c) bytes += raw(s.m.getItem(r, c));
    }
    bytes += raw(static_cast<int32_t>(s.tags.size()));
    for (uint16_t tag : s.tags) bytes += raw(tag);
    return bytes;
}

// A stream buffer that cannot seek, like a pipe.
class PipeBuffer : public std::streambuf {
public:
    // The read area points into the object's own copy of the bytes. No seek function is
    // overridden, and the defaults of std::streambuf report failure, which is what makes the
    // stream unseekable.
    explicit PipeBuffer(const std::string& bytes) : data(bytes) {
        char* begin = &data[0];
        setg(begin, begin, begin + data.size());
    }

private:
    std::string data;
};

}  // namespace

TEST(IO, FramedLayoutOfARecord) {
    const Sample s = makeSample(3);
    std::ostringstream out;
    const size_t written = IO<Sample>::write(out, s);
    const std::string expected = kCode + sampleBytes(s) + kCode;
    EXPECT_EQ(expected, out.str());
    EXPECT_EQ(expected.size(), written);
    // 2 + 4 + 8 + 1 + 12 + 16 + 4 + 3 * 2 + 2
    EXPECT_EQ(55u, written);
}

TEST(IO, RoundTripOfNestedRecords) {
    Track track;
    track.key = 0x0123456789ABCDEFull;
    track.head = makeSample(5);
    for (int i = 0; i < 6; ++i) track.samples.push_back(makeSample(i));
    for (uint32_t id : {7u, 100u, 3u}) track.byId[id] = makeSample(static_cast<int32_t>(id));

    std::stringstream stream;
    const size_t written = IO<Track>::write(stream, track);
    EXPECT_EQ(stream.str().size(), written);

    // The layout: code, key, the inline head, the framed list, the map in its own order, code.
    std::string expected = kCode + raw(track.key) + sampleBytes(track.head) + raw(int32_t(6));
    for (const Sample& s : track.samples) expected += kCode + sampleBytes(s) + kCode;
    expected += raw(int32_t(3));
    for (const auto& entry : track.byId) expected += raw(entry.first) + kCode + sampleBytes(entry.second) + kCode;
    expected += kCode;
    EXPECT_EQ(expected, stream.str());

    Track back;
    // Filled beforehand so that a read which appended would show up, with 7 samples instead of 6
    // and key 55 still in the map.
    back.samples.push_back(makeSample(9));
    back.byId[55] = makeSample(1);
    const size_t read = IO<Track>::read(stream, back);
    EXPECT_EQ(written, read);
    // A good stream shows that the read stopped exactly behind the last code and did not try to go
    // past it, which would have set eof.
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(track.key, back.key);
    expectSame(track.head, back.head);
    ASSERT_EQ(6u, back.samples.size());
    for (uint32_t i = 0; i < 6; ++i) expectSame(track.samples[i], back.samples[i]);
    ASSERT_EQ(3u, back.byId.size());
    EXPECT_TRUE(back.byId.find(55) == back.byId.end()) << "reading a map empties it first";
    for (uint32_t id : {7u, 100u, 3u}) {
        ASSERT_TRUE(back.byId.find(id) != back.byId.end()) << id;
        expectSame(track.byId[id], back.byId[id]);
    }
}

TEST(IO, ReadWriteMovesBytesInBothDirections) {
    const Sample s = makeSample(2);
    std::stringstream stream;
    // The pointers choose the direction: an output stream with a source writes, an input stream
    // with a target reads, and the other pair is null.
    const unsigned written = AR::Common::IOHelpers::readWrite<Sample>(nullptr, &stream, nullptr, &s);
    EXPECT_EQ(sampleBytes(s), stream.str());
    EXPECT_EQ(stream.str().size(), written);
    Sample back;
    EXPECT_EQ(written, AR::Common::IOHelpers::readWrite<Sample>(&stream, nullptr, &back, nullptr));
    expectSame(s, back);

    // Plain values framed on their own.
    std::stringstream plain;
    // 2 bytes of code, 4 of the float and 2 of code.
    EXPECT_EQ(8u, IO<float>::write(plain, 2.5f));
    EXPECT_EQ(kCode + raw(2.5f) + kCode, plain.str());
    float f = 0;
    EXPECT_EQ(8u, IO<float>::read(plain, f));
    EXPECT_EQ(2.5f, f);
}

TEST(IO, WrongCheckCodesFailTheRead) {
    const Sample s = makeSample(1);
    const std::string good = kCode + sampleBytes(s) + kCode;
    struct Case {
        std::string bytes;
        unsigned int start;
        unsigned int end;
    };
    // The swapped bytes read as 0x2130, which is 8496. The explicit length of 2 is needed, as a
    // string made from "\x00\x00" alone would be empty. The cases with a wrong first code also
    // name the last one, so the read goes on to the end before it judges either.
    const Case cases[] = {
        {good.substr(0, good.size() - 2) + std::string("\x30\x21", 2), 12321, 8496},
        {std::string("\x30\x21", 2) + good.substr(2), 8496, 12321},
        {std::string("\x00\x00", 2) + good.substr(2, good.size() - 4) + std::string("\xFF\xFF", 2), 0, 65535},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        VkTest::KalLogCapture capture;
        Sample back;
        EXPECT_EQ(0u, IO<Sample>::read(in, back));
        EXPECT_TRUE(in.fail());
        const auto texts = capture.texts();
        ASSERT_EQ(2u, texts.size());
        EXPECT_EQ(std::string("AR ERROR: File corrupted or reading failed - ") + typeid(Sample).name() + " (read " +
                      std::to_string(c.start) + "," + std::to_string(c.end) + " : correct code 12321)\n",
                  texts[0]);
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        EXPECT_EQ(0u, texts[1].rfind("AR ERROR: AR_ASSERT errchkcode == errchkcode_start_read && "
                                     "errchkcode == errchkcode_end_read ",
                                     0))
            << texts[1];
    }
}

// A record type that names itself in the error line.
namespace {
struct NamedRecord {
    uint16_t value = 0;
};
}  // namespace

namespace AR {
namespace Common {
namespace IOHelpers {
// This and the readWrite specialisation below have to come before the first use of
// IO<NamedRecord>, because a template must be specialised before it is instantiated.
template <>
struct RecordName<NamedRecord> {
    static const char* get() { return "Test::NamedRecord"; }
};
template <>
inline unsigned readWrite<NamedRecord>(std::istream* in, std::ostream* out, NamedRecord* target,
                                       const NamedRecord* source) {
    // One of target and source is null, depending on the direction. Its null is passed on without
    // touching value.
    return readWrite(in, out, target ? &target->value : nullptr, source ? &source->value : nullptr);
}
}  // namespace IOHelpers
}  // namespace Common
}  // namespace AR

TEST(IO, ARecordNameReplacesTheCompilersName) {
    // The first code is right, the value is 5, and the last code reads as 0x3000, which is 12288.
    std::istringstream in(kCode + std::string("\x05\x00", 2) + std::string("\x00\x30", 2));
    VkTest::KalLogCapture capture;
    NamedRecord back;
    EXPECT_EQ(0u, IO<NamedRecord>::read(in, back));
    const auto texts = capture.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ("AR ERROR: File corrupted or reading failed - Test::NamedRecord (read 12321,12288 : correct code 12321)\n",
              texts[0]);
}

TEST(IO, TruncatedRecordsAreRefused) {
    Track track;
    track.key = 42;
    track.head = makeSample(3);
    for (int i = 0; i < 3; ++i) track.samples.push_back(makeSample(i + 1));
    track.byId[8] = makeSample(7);
    std::ostringstream out;
    IO<Track>::write(out, track);
    const std::string bytes = out.str();
    // Cuts at every length short of the full one, so the end falls within codes, counts, fields
    // and nested records, and once just before the last byte.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        std::istringstream in(bytes.substr(0, cut));
        VkTest::KalLogCapture capture;
        Track back;
        EXPECT_EQ(0u, IO<Track>::read(in, back)) << cut;
        EXPECT_TRUE(in.fail()) << cut;
    }
}

TEST(IO, CountsBeyondTheStreamAllocateNothing) {
    struct Case {
        int32_t count;
        size_t itemBytes;
        bool fails;
    };
    // 12 bytes follow the count: six 16-bit items fit, seven do not.
    const Case cases[] = {{0x7FFFFFFF, 0, true}, {7, 12, true}, {6, 12, false}, {0, 12, false}, {-5, 12, false}};
    for (const Case& c : cases) {
        const std::string bytes = raw(c.count) + std::string(12, '\x01');
        std::istringstream in(bytes);
        AR::Common::Vector<uint16_t> items;
        // Must be gone after every case, including the refused ones and those with a count of zero
        // or below, which give an empty list without failing the stream.
        items.push_back(9);
        AR::Common::IOHelpers::readWrite<AR::Common::Vector<uint16_t>>(&in, nullptr, &items, nullptr);
        EXPECT_EQ(c.fails, in.fail()) << c.count;
        const uint32_t expected = c.fails || c.count <= 0 ? 0u : static_cast<uint32_t>(c.count);
        EXPECT_EQ(expected, items.size()) << c.count;
        if (!c.fails && c.count > 0) {
            // Both bytes of an item are 1, so the value is 0x0101 in either byte order.
            for (uint16_t item : items) EXPECT_EQ(0x0101, item);
        }
    }

    // A record item takes at least its two check codes.
    std::istringstream records(raw(int32_t(4)) + std::string(12, '\x00'));
    // Four records need at least 4 * 4 = 16 bytes for their codes and only 12 follow the count, so
    // the list is refused before a record is read.
    AR::Common::Vector<Sample> samples;
    AR::Common::IOHelpers::readWrite<AR::Common::Vector<Sample>>(&records, nullptr, &samples, nullptr);
    EXPECT_TRUE(records.fail());
    EXPECT_EQ(0u, samples.size());

    // A map entry takes its key and the value's codes.
    std::istringstream map(raw(int32_t(1000000)) + std::string(64, '\x00'));
    // An entry needs at least 4 bytes of key and 4 of codes, so 64 bytes hold 8 entries at most,
    // far below the million claimed.
    AR::Common::FlatMap<uint32_t, Sample> byId;
    AR::Common::IOHelpers::readWrite<AR::Common::FlatMap<uint32_t, Sample>>(&map, nullptr, &byId, nullptr);
    EXPECT_TRUE(map.fail());
    EXPECT_EQ(0u, byId.size());
}

TEST(IO, UnseekableStreamsStopAtTheirEnd) {
    const std::string bytes = raw(int32_t(0x7FFFFFFF)) + raw(uint16_t(5)) + raw(uint16_t(6)) + std::string(1, 'x');
    PipeBuffer pipe(bytes);
    std::istream in(&pipe);
    // -1 means that the remaining length is unknown. The count cannot be checked in advance then,
    // so items are read until the stream ends.
    EXPECT_EQ(-1, AR::Common::IOHelpers::bytesLeft(in));
    AR::Common::Vector<uint16_t> items;
    AR::Common::IOHelpers::readWrite<AR::Common::Vector<uint16_t>>(&in, nullptr, &items, nullptr);
    EXPECT_TRUE(in.fail());
    // The single byte left over is half an item and fails the stream. The two items read before it
    // stay in the list, whereas a count refused up front leaves the list empty.
    ASSERT_EQ(2u, items.size());
    EXPECT_LT(items.capacity(), 1024u) << "room is made as items arrive";
    EXPECT_EQ(5, items[0]);
    EXPECT_EQ(6, items[1]);
}

TEST(IO, BytesLeftKeepsThePosition) {
    std::istringstream in("0123456789");
    char c = 0;
    in.get(c);
    in.get(c);
    // 2 of 10 characters are taken, so 8 remain. The next character read must still be '2', and
    // the state good, after the look at the end.
    EXPECT_EQ(8, AR::Common::IOHelpers::bytesLeft(in));
    in.get(c);
    EXPECT_EQ('2', c);
    EXPECT_TRUE(in.good());
}

TEST(IO, RecordsThroughMemoryStreamBuffers) {
    std::vector<char> memory(256, 0);
    const Sample s = makeSample(7);
    AR::Common::IOHelpers::OutStreamBuffer outBuffer(memory.data(), memory.data() + memory.size());
    std::ostream out(&outBuffer);
    const size_t written = IO<Sample>::write(out, s);
    EXPECT_TRUE(out.good());

    // The range ends at the bytes written, not at the end of the memory, so reading even one byte
    // too many would fail.
    AR::Common::IOHelpers::InStreamBuffer inBuffer(memory.data(), memory.data() + written);
    std::istream in(&inBuffer);
    Sample back;
    EXPECT_EQ(written, IO<Sample>::read(in, back));
    expectSame(s, back);

    // A record larger than the range fails on writing.
    AR::Common::IOHelpers::OutStreamBuffer small(memory.data(), memory.data() + 10);
    // Of the 10 bytes the code and the id take 6, and the 8-byte weight no longer fits.
    std::ostream tooSmall(&small);
    IO<Sample>::write(tooSmall, s);
    EXPECT_TRUE(tooSmall.bad());
}

TEST(IO, RuntimeUniqueStringIdAsAWord) {
    AR::Common::RuntimeUniqueStringId id;
    id.generate(AR::Common::String("kf"));
    std::stringstream text;
    text << id << ' ' << "second\tthird";
    EXPECT_EQ(std::string(id.getId().c_str()) + " second\tthird", text.str());

    AR::Common::RuntimeUniqueStringId a;
    AR::Common::RuntimeUniqueStringId b;
    AR::Common::RuntimeUniqueStringId c;
    // Each extraction takes one word, and the tab separates words just as the blank does. An id
    // comes back whole only if its text has no white space.
    text >> a >> b >> c;
    EXPECT_TRUE(a.getId() == id.getId());
    EXPECT_STREQ("second", b.getId().c_str());
    EXPECT_STREQ("third", c.getId().c_str());

    // At the end nothing is read and the id keeps its text.
    text >> c;
    EXPECT_TRUE(text.fail());
    EXPECT_STREQ("third", c.getId().c_str());
}
