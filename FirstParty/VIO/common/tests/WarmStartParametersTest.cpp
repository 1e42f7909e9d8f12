/*
 * Checks the warm start record, the holder around it and the way a configuration takes it over.
 * Records are filled by hand, from learntRecord() or from text, go through load, the text readers
 * or initWarmStart, and are then compared field by field or byte by byte. An infinite variance
 * stands for a value that has not been learnt, which is why many checks look for kInf. Messages
 * are checked through LogCapture, which keeps collecting until clear(), so tests with several
 * stages clear it before counting the same line again.
 */
#include "VIO/common/WarmStartParameters.h"

#include "AR/Common/Path.h"

#include "VIO/common/SensorFusionParameters.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

using VIO::SensorFusionParameters;
using VIO::WarmStartParameters;
using VIO::WarmStartParams;

namespace {

const float kInf = std::numeric_limits<float>::infinity();

// Byte sum of bytes 0..227, computed over a plain byte copy.
uint32_t byteSum(const WarmStartParams& record) {
    // The record is 58 words of four bytes. The last word, the checksum, stays out of the sum, so
    // storing the result does not change it. 228 * 255 = 58140 is the largest possible sum, so it
    // cannot overflow.
    unsigned char bytes[232];
    std::memcpy(bytes, &record, sizeof(bytes));
    uint32_t sum = 0;
    for (int i = 0; i < 228; ++i) sum += bytes[i];
    return sum;
}

// A record with biases and delta learnt. It stays at version 1, so it loads without a valid
// checksum. The extrinsics have values but keep their infinite variances, and the fields not set
// here stay as constructed.
WarmStartParams learntRecord() {
    WarmStartParams r;
    for (int i = 0; i < 3; ++i) {
        r.aBiasWs[i] = 0.01f * float(i + 1);
        r.wBiasWs[i] = -0.002f * float(i + 1);
        r.ombcWs[i] = 0.001f;
        r.tbcWs[i] = 0.02f;
        r.var0ABiasWs[i] = 1e-4f;
        r.var0WBiasWs[i] = 1e-6f;
    }
    r.deltaWs = 0.004f;
    r.var0DeltaWs = 4e-6f;
    return r;
}

void expectConstructed(const WarmStartParams& r) {
    EXPECT_EQ(1u, r.initialized);
    // Nine vectors and delta make up the values; the variances below mirror them one for one.
    const float* values[] = {r.aBiasWs, r.wBiasWs, r.ombcWs, r.tbcWs, r.kgWs, r.kaWs, r.ngWs, r.naWs, r.ombgWs};
    for (const float* v : values)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(0.0f, v[i]);
    const float* variances[] = {r.var0ABiasWs, r.var0WBiasWs, r.var0OmbcWs, r.var0TbcWs, r.var0KgWs,
                                r.var0KaWs,    r.var0NgWs,    r.var0NaWs,   r.var0OmbgWs};
    // Exact comparison is right for infinity: it equals itself, while a tolerance check would
    // compute inf - inf, which is NaN, and fail.
    for (const float* v : variances)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(kInf, v[i]);
    EXPECT_EQ(0.0f, r.deltaWs);
    EXPECT_EQ(kInf, r.var0DeltaWs);
}

// Rebuilds the logged line with the stored sum first and the computed one second. With two
// ten-digit numbers it is 48 characters long, so it fits the buffer.
std::string checksumLine(uint32_t stored, uint32_t computed) {
    char text[80];
    std::snprintf(text, sizeof(text), "ERROR: checksum failed: %u != %u", stored, computed);
    return text;
}

}  // namespace

TEST(WarmStartRecord, ConstructedRecordHoldsNothingLearnt) {
    const WarmStartParams r;
    expectConstructed(r);
    // The constructor leaves the checksum at 0 although the bytes do not add up to 0.
    EXPECT_EQ(0u, r.checksum);
    // The interface block's words 1-24 and its internalParams from byte 100.
    EXPECT_EQ(4u, offsetof(WarmStartParams, aBiasWs));
    // One version word and eight vectors of three floats come before it: 4 + 8 * 12 = 100. Moving
    // a field would break records that were already saved.
    EXPECT_EQ(100u, offsetof(WarmStartParams, deltaWs));
    // Worked out for a new record: 28 infinite variances with bytes 0x7f and 0x80 give 28 * 255 =
    // 7140, and the version adds 1, so the sum is 7141.
    EXPECT_EQ(byteSum(r), WarmStartParameters::generate_checksum(r));

    const WarmStartParameters holder;
    ASSERT_NE(nullptr, holder.getParams());
    expectConstructed(*holder.getParams());
    // A freshly constructed holder reports failure instead of saving a record with nothing learnt.
    EXPECT_FALSE(holder.saveToFile(AR::Common::Path("warm.bin")));
}

TEST(WarmStartRecord, LoadChecksVersionAndChecksum) {
    const SensorFusionParameters sf;
    WarmStartParams checked = learntRecord();
    checked.initialized = 2;
    // Has to follow the version change, because the version's bytes are part of the sum.
    checked.checksum = byteSum(checked);
    WarmStartParams changed = checked;
    // Flipping this one bit moves the sum up or down by 16, while the stored checksum stays the
    // same.
    reinterpret_cast<unsigned char*>(&changed)[117] ^= 0x10;
    WarmStartParams unchecked = learntRecord();
    // Not computed from the bytes: a version 1 record is accepted without a matching checksum.
    unchecked.checksum = 12345;
    WarmStartParams three = checked;
    // Keeps the checksum made for version 2, so the computed sum is one above the stored one; for
    // the version 0 copy below it is two under.
    three.initialized = 3;
    WarmStartParams zero = checked;
    zero.initialized = 0;

    struct Case {
        const char* what;
        const WarmStartParams* record;
        bool ok;
    };
    const Case cases[] = {{"version 2", &checked, true},
                          {"version 1", &unchecked, true},
                          {"one byte changed", &changed, false},
                          {"version 3", &three, false},
                          {"version 0", &zero, false}};
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        WarmStartParameters holder;
        // A marker that shows whether a refused load left the holder's record alone.
        holder.getParams()->deltaWs = 42.0f;
        EXPECT_EQ(c.ok, holder.load(c.record, &sf)) << c.what;
        if (c.ok) {
            // An accepted record arrives unchanged. Its extrinsics are not zero, so none are
            // filled in from the configuration, which would break this comparison.
            EXPECT_EQ(0, std::memcmp(c.record, holder.getParams(), sizeof(WarmStartParams))) << c.what;
            EXPECT_EQ(1, log.countEnding("INFO: Warmstart params accepted: version " +
                                         std::to_string(c.record->initialized)))
                << c.what;
        } else {
            EXPECT_EQ(1, log.countEnding(checksumLine(c.record->checksum, byteSum(*c.record)))) << c.what;
            EXPECT_EQ(42.0f, holder.getParams()->deltaWs) << c.what;
        }
    }
}

TEST(WarmStartRecord, ExtrinsicsComeFromTheConfigurationWhenMissing) {
    SensorFusionParameters sf;
    sf.Stateinit.ombc.set(0.01f, 0.02f, 0.03f);
    sf.Stateinit.tbc.set(-0.1f, 0.2f, 0.3f);
    const char* const line =
        "INFO: Tbc/Ombc uninitialized in warmstart: using values from device config if useWarmstart is enabled";

    VkTest::LogCapture log;
    // Rotation and translation are both zero, which counts as missing, so load fills in both from
    // the configuration.
    WarmStartParams empty;
    WarmStartParameters holder;
    ASSERT_TRUE(holder.load(&empty, &sf));
    EXPECT_EQ(1, log.countEnding(line));
    EXPECT_EQ(0.02f, holder.getParams()->ombcWs[1]);
    EXPECT_EQ(0.3f, holder.getParams()->tbcWs[2]);
    // Only the values are taken over; the variance stays infinite, as nothing has been learnt
    // about them.
    EXPECT_EQ(kInf, holder.getParams()->var0TbcWs[0]);

    // The first load has already logged this line, so without clearing the next count would find
    // 1.
    log.clear();
    WarmStartParams ownRotation;
    // One non-zero component is enough to keep the record's own extrinsics. All the others stay
    // zero, and they also replace the configured values that the holder got from the first load.
    ownRotation.ombcWs[2] = 0.001f;
    ASSERT_TRUE(holder.load(&ownRotation, &sf));
    EXPECT_EQ(0, log.countEnding(line));
    EXPECT_EQ(0.0f, holder.getParams()->ombcWs[0]);
    EXPECT_EQ(0.001f, holder.getParams()->ombcWs[2]);
    EXPECT_EQ(0.0f, holder.getParams()->tbcWs[0]);

    // NaN makes the sum non-zero: nothing is taken over.
    WarmStartParams nan;
    nan.tbcWs[1] = std::nanf("");
    nan.tryInitTbcOmbc(&sf);
    EXPECT_EQ(0.0f, nan.ombcWs[0]);
    log.clear();
    // A null configuration is reported by an assert, and the call returns.
    nan.tryInitTbcOmbc(nullptr);
    EXPECT_EQ(1, log.asserts("sfParams"));
}

TEST(WarmStartRecord, HoldersOwnOrWrap) {
    WarmStartParams host;
    {
        // A holder built on a pointer works directly on the caller's record, and so does a copy of
        // that holder. The record must outlive them; the end of this block shows that they leave
        // it intact.
        WarmStartParameters wrapping(&host);
        EXPECT_EQ(&host, wrapping.getParams());
        wrapping.getParams()->deltaWs = 3.0f;
        const WarmStartParameters alias(wrapping);
        EXPECT_EQ(&host, alias.getParams());
    }
    EXPECT_EQ(3.0f, host.deltaWs);

    WarmStartParameters owner;
    owner.getParams()->deltaWs = 5.0f;
    // Copying a holder that owns its record makes a second record, so later changes to one do not
    // reach the other.
    WarmStartParameters copy(owner);
    EXPECT_NE(owner.getParams(), copy.getParams());
    EXPECT_EQ(5.0f, copy.getParams()->deltaWs);
    copy.getParams()->deltaWs = 6.0f;
    EXPECT_EQ(5.0f, owner.getParams()->deltaWs);
    // Assignment takes over the kind of the source as well: here the copy drops its own record and
    // wraps host, and the next assignment gives it a record of its own again.
    copy = WarmStartParameters(&host);
    EXPECT_EQ(&host, copy.getParams());
    copy = owner;
    EXPECT_NE(owner.getParams(), copy.getParams());
    EXPECT_EQ(5.0f, copy.getParams()->deltaWs);

    // The parameter record copies its warm start with it.
    SensorFusionParameters sf;
    sf.warmStartParameters.getParams()->kgWs[0] = 0.5f;
    const SensorFusionParameters other(sf);
    // Two parameter sets sharing one record would change each other's warm start.
    EXPECT_NE(sf.warmStartParameters.getParams(), other.warmStartParameters.getParams());
    EXPECT_EQ(0.5f, other.warmStartParameters.getParams()->kgWs[0]);
}

TEST(WarmStartTextFile, KeysValuesAndStandardDeviations) {
    VkTest::TempDir dir;
    const std::string path = dir.path("warmStart.txt");
    ASSERT_TRUE(VkTest::TempDir::write(path,
                                       "wBias = 0.001 -0.002 0.003\n"
                                       "aBias=0.1 0.2 0.3\n"
                                       "delta=0.25\n"
                                       "kgWs=1e-3 2e-3 3e-3\n"
                                       "tbcWs=\t0.05 0 -0.01\t\n"
                                       "ombcWs=0.5 0.25 0.125 # comment after a value\n"
                                       "std0wBias=0.01 0.02 0.5\n"
                                       "std0delta=0.01\n"));
    VkTest::LogCapture log;
    WarmStartParams r;
    // Marks two fields that the text does not mention, the version and ngWs, to show that reading
    // text leaves them alone.
    r.initialized = 7;
    r.ngWs[1] = 9.0f;
    ASSERT_TRUE(r.loadFromTextFile(AR::Common::String(path.c_str())));
    EXPECT_EQ(1, log.countEnding("INFO: Trying to open warm start file: " + path));
    EXPECT_EQ(1, log.countEnding("INFO: Opened warm start file: " + path));
    EXPECT_EQ(7u, r.initialized);
    EXPECT_EQ(-0.002f, r.wBiasWs[1]);
    EXPECT_EQ(0.3f, r.aBiasWs[2]);
    EXPECT_EQ(0.25f, r.deltaWs);
    EXPECT_EQ(0.003f, r.kgWs[2]);
    EXPECT_EQ(-0.01f, r.tbcWs[2]);
    EXPECT_EQ(0.125f, r.ombcWs[2]);
    EXPECT_EQ(9.0f, r.ngWs[1]);
    // The text gives standard deviations and the record keeps variances, so each number is
    // squared: 0.5 becomes 0.25. The expected value uses the same float product, which allows an
    // exact comparison.
    EXPECT_EQ(0.01f * 0.01f, r.var0WBiasWs[0]);
    EXPECT_EQ(0.5f * 0.5f, r.var0WBiasWs[2]);
    EXPECT_EQ(0.01f * 0.01f, r.var0DeltaWs);
    // No std0aBias line in the text, so the variance is infinite although the value itself was
    // read.
    EXPECT_EQ(kInf, r.var0ABiasWs[0]);
    EXPECT_EQ(kInf, r.var0TbcWs[1]);

    // Carriage-return line ends and comment lines read the same.
    const std::string crlf = dir.path("crlf.txt");
    // The last line here has no line end at all and must still be read.
    ASSERT_TRUE(VkTest::TempDir::write(crlf,
                                       "# saved by the host\r\n"
                                       "wBias = 0.001 -0.002 0.003\r\n"
                                       "aBias=0.1 0.2 0.3\r\n#\r\n"
                                       "delta=0.25\r\n"
                                       "kgWs=1e-3 2e-3 3e-3\r\n"
                                       "tbcWs=\t0.05 0 -0.01\t\r\n"
                                       "ombcWs=0.5 0.25 0.125\r\n"
                                       "std0wBias=0.01 0.02 0.5\r\n"
                                       "std0delta=0.01"));
    WarmStartParams s;
    // The same markers as in r, since the comparison below covers every byte of the record.
    s.initialized = 7;
    s.ngWs[1] = 9.0f;
    ASSERT_TRUE(s.loadFromTextFile(AR::Common::String(crlf.c_str())));
    EXPECT_EQ(0, std::memcmp(&r, &s, sizeof(r)));

    // The same text from memory.
    const std::string text = VkTest::TempDir::read(path);
    WarmStartParams m;
    m.initialized = 7;
    m.ngWs[1] = 9.0f;
    ASSERT_TRUE(m.loadFromTextBuffer(text.data(), text.size()));
    EXPECT_EQ(0, std::memcmp(&r, &m, sizeof(r)));
}

TEST(WarmStartTextFile, MissingAndUnparsableKeys) {
    VkTest::LogCapture log;
    // Only std0delta: every variance but delta's becomes +inf, every value stays (delta included).
    WarmStartParams r = learntRecord();
    const WarmStartParams before = r;
    const char only[] = "std0delta=0.01\n";
    // The size leaves out the terminating zero; the reader works from the length it is given.
    ASSERT_TRUE(r.loadFromTextBuffer(only, sizeof(only) - 1));
    EXPECT_EQ(before.deltaWs, r.deltaWs);
    EXPECT_EQ(0.01f * 0.01f, r.var0DeltaWs);
    // Covers 4 * 3 floats, 48 bytes: aBiasWs and the three vectors that follow it in the record.
    EXPECT_EQ(0, std::memcmp(before.aBiasWs, r.aBiasWs, 4 * 3 * sizeof(float)));
    EXPECT_EQ(kInf, r.var0ABiasWs[0]);
    EXPECT_EQ(kInf, r.var0WBiasWs[2]);
    EXPECT_EQ(kInf, r.var0OmbgWs[1]);

    // Two numbers for a vector: reported, and the field keeps its value; so does an unparsable delta.
    WarmStartParams s = learntRecord();
    const char bad[] = "wBias=1 2\ndelta=abc\nstd0aBias=1 x 3\n";
    ASSERT_TRUE(s.loadFromTextBuffer(bad, sizeof(bad) - 1));
    EXPECT_EQ(1, log.countEnding("ERROR: ConfigFile: Failed parsing parameter (wBias=1 2) to Vec3F"));
    EXPECT_EQ(before.wBiasWs[0], s.wBiasWs[0]);
    EXPECT_EQ(before.wBiasWs[1], s.wBiasWs[1]);
    EXPECT_EQ(before.deltaWs, s.deltaWs);
    // An unparsable standard deviation is treated like a missing one: the learnt 1e-4 gives way to
    // infinity, whereas an unparsable value keeps what was there.
    EXPECT_EQ(kInf, s.var0ABiasWs[0]);

    // A file that does not exist.
    log.clear();
    VkTest::TempDir dir;
    const std::string missing = dir.path("none.txt");
    EXPECT_FALSE(s.loadFromTextFile(AR::Common::String(missing.c_str())));
    EXPECT_EQ(1, log.countEnding("WARNING: Failed opening warm start file '" + missing + "'"));

    // Empty and odd texts leave values alone and make every variance +inf.
    WarmStartParams e = learntRecord();
    // No text at all counts as a successful read, even with a null pointer, as long as the size is
    // 0.
    ASSERT_TRUE(e.loadFromTextBuffer(nullptr, 0));
    EXPECT_EQ(before.wBiasWs[2], e.wBiasWs[2]);
    EXPECT_EQ(kInf, e.var0DeltaWs);
    // Empty keys, doubled signs, a key without a value and zero bytes. sizeof counts past the
    // zeros inside the text, where strlen would stop at the first, so the last line is passed too.
    const char odd[] = "=\n==\n=x=y\nwBias\n\0\0\nwBias==1 2 3";
    ASSERT_TRUE(e.loadFromTextBuffer(odd, sizeof(odd) - 1));
}

TEST(WarmStartInit, LoadsAndAppliesOnlyWhenUsed) {
    WarmStartParams saved = learntRecord();
    saved.var0WBiasWs[0] = saved.var0WBiasWs[1] = saved.var0WBiasWs[2] = 4e-6f;

    SensorFusionParameters notUsed;
    // The first half relies on the warm start being off by default, so the test stops if that
    // changes.
    ASSERT_FALSE(notUsed.Warmstart.useWarmstart);
    EXPECT_TRUE(notUsed.initWarmStart(&saved));
    EXPECT_EQ(saved.wBiasWs[0], notUsed.warmStartParameters.getParams()->wBiasWs[0]);
    // The record was loaded into the holder, but the initial state keeps its zero bias because the
    // warm start is not in use.
    EXPECT_EQ(0.0f, notUsed.Stateinit.wBias.getItem(0));

    SensorFusionParameters used;
    used.Warmstart.useWarmstart = true;
    EXPECT_TRUE(used.initWarmStart(&saved));
    EXPECT_EQ(saved.wBiasWs[0], used.Stateinit.wBias.getItem(0));
    // 4e-6 beats the configured 9e-6 and is kept above the 9e-6 warm-start floor.
    EXPECT_EQ(9e-06f, used.Initialuncertainty.wbias.getItem(0));

    WarmStartParams broken = saved;
    broken.initialized = 2;
    // Version 2 needs a matching checksum, and the sum of this record cannot be 0 since the
    // version alone adds 2. The load fails, and the initial state stays untouched even though the
    // warm start is switched on.
    broken.checksum = 0;
    SensorFusionParameters refused;
    refused.Warmstart.useWarmstart = true;
    EXPECT_FALSE(refused.initWarmStart(&broken));
    EXPECT_EQ(0.0f, refused.Stateinit.wBias.getItem(0));
}
