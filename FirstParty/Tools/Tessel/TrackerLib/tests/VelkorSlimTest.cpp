/*
 * Checks the interface descriptor that the tracking library exports as velkor_slim against a
 * hand-written table of 21 methods and some fixed record sizes. Both tests get the descriptor from
 * loadSlim and stop at once if it is null. A method number then selects a method record and that
 * method's first entry in the string table, and text turns an entry into a name through an offset
 * into one character block.
 */
#include "kelrpc_slim.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The handle is never closed, so the returned descriptor stays valid. A failed dlopen and a
// missing symbol both give null.
const kelrpc_slim_interface* loadSlim() {
    void* library = dlopen(VELKOR_LIBRARY, RTLD_NOW);
    return library ? static_cast<const kelrpc_slim_interface*>(dlsym(library, "velkor_slim")) : nullptr;
}

struct Shape {
    const char* name;
    int minimum;
    int primaryIn;
    int primaryOut;
};
// The row index is the method number used in s.methods, so the order of the rows matters.
const Shape kShapes[21] = {
    {"enable_fasttrace", 1, 8, 0},
    {"device_init", 4, 8, 4},
    {"device_init_with_warmstart", 4, 2156, 4},
    {"set_fds", 2, 64, 4},
    {"deinit", 1, 0, 4},
    {"cameraupdate", 2, 96, 68},
    {"multi_cameraupdate", 3, 76, 68},
    {"imuupdate", 3, 68, 68},
    {"read_warm_start_params", 2, 2148, 2152},
    {"get_debug_data", 4, 16, 4},
    {"get_version", 4, 8, 4},
    {"dumpBex", 2, 4, 0},
    {"set_debug_data", 4, 16, 4},
    {"interpretFPBuffer", 4, 12, 4},
    {"set_kve_fds", 3, 4, 4},
    {"add_anchor", 2, 48, 8},
    {"remove_anchor", 2, 4, 4},
    {"get_anchors", 2, 5608, 5612},
    {"get_max_point_cloud_points", 1, 0, 4},
    {"get_point_cloud", 3, 8, 12},
    {"get_device_calibration", 2, 2248, 2256},
};

std::string text(const kelrpc_slim_interface& s, uint32_t entry) { return s.strings + s.method_strings[entry]; }

TEST(VelkorSlim, DescribesThe21MethodsAsTheSkeletonTakesThem) {
    const kelrpc_slim_interface* slim = loadSlim();
    ASSERT_NE(nullptr, slim);
    const kelrpc_slim_interface& s = *slim;
    ASSERT_EQ(21, s.method_count);
    EXPECT_EQ(0, s.interface_id_count);
    for (int m = 0; m < 21; ++m) {
        const kelrpc_slim_method& method = *s.methods[m];
        EXPECT_EQ(kShapes[m].minimum, method.max_args) << m;
        EXPECT_EQ(kShapes[m].primaryIn, method.primary_in_size) << m;
        EXPECT_EQ(kShapes[m].primaryOut, method.primary_out_size) << m;
        EXPECT_EQ(kShapes[m].name, text(s, s.method_string_index[m])) << m;
        // A method takes one string entry for its name, one per parameter and whatever memberNames
        // adds for each type, so this sum must equal the distance to the next method's first
        // entry. Method 20 has no successor to measure against.
        uint32_t names = 1 + static_cast<uint32_t>(method.num_params);
        for (int p = 0; p < method.num_params; ++p) {
            EXPECT_TRUE(kelrpc_slim_walk::naturallyLaidOut(method.params[p].type)) << m << " " << p;
            names += kelrpc_slim_walk::memberNames(method.params[p].type);
        }
        if (m < 20) {
            EXPECT_EQ(names, s.method_string_index[m + 1] - s.method_string_index[m]) << m;
        }
    }
    // Compares pointers: each pair shares a single record, so a record can't identify its method
    // and the name has to come from method_string_index.
    EXPECT_EQ(s.methods[4], s.methods[18]);
    EXPECT_EQ(s.methods[9], s.methods[12]);
    EXPECT_EQ(0xffffffu, s.methods[6]->buffer_counts);
    EXPECT_EQ(0x00030100u, s.methods[1]->buffer_counts);
}

TEST(VelkorSlim, RecordsFollowTheBoundaryLayouts) {
    const kelrpc_slim_interface* slim = loadSlim();
    ASSERT_NE(nullptr, slim);
    const kelrpc_slim_interface& s = *slim;
    const kelrpc_slim_type& pose = s.methods[7]->params[2].type;
    EXPECT_EQ(64u, pose.native_size);
    EXPECT_EQ(KELRPC_SLIM_INOUT, s.methods[7]->params[2].mode);
    EXPECT_EQ(32u, s.methods[5]->params[2].type.native_size);
    EXPECT_EQ(KELRPC_SLIM_COMPLEX_STRUCTURE, s.methods[5]->params[2].type.code);
    EXPECT_EQ(2148u, s.methods[8]->params[1].type.native_size);
    EXPECT_EQ(5608u, s.methods[17]->params[1].type.native_size);
    EXPECT_EQ(2248u, s.methods[20]->params[1].type.native_size);
    // imuupdate: name, three parameters, then the sample's and the pose's members.
    const uint16_t first = s.method_string_index[7];
    EXPECT_EQ("successful", text(s, first + 1));
    EXPECT_EQ("timestamp", text(s, first + 4));
    EXPECT_EQ("rotation", text(s, first + 9));
    EXPECT_EQ("ERROR_MASK", text(s, first + 15));
    std::set<uint16_t> offsets;
    std::set<std::string> names;
    for (uint16_t i = 0; i < s.method_string_index[20]; ++i) {
        offsets.insert(s.method_strings[i]);
        names.insert(text(s, i));
    }
    // Equal counts mean that no text is stored at two offsets: a name used by several methods
    // repeats its offset, while a second copy would add an offset but no name.
    EXPECT_EQ(offsets.size(), names.size());
    EXPECT_EQ(1u, names.count("pose_quality"));
}

}  // namespace
