// System information: the record, the kind-to-type table, text lengths and query failures.
#include <gtest/gtest.h>

#include <cstring>

#include "library/foundation/Utilities.h"
#include "platform/SystemQuery.h"

using namespace Korvex2;

namespace {
// Fixture whose TearDown clears the system-query override, so host answers set by one test never
// reach the next.
class SystemInfoTest : public testing::Test {
protected:
    void TearDown() override { kx2platform::ResetSystemQueryOverride(); }
};

// Processor-name stub that reports a needed length of 600 and fails with kBufferTooSmall.
// AFailedQueryStopsAndKeepsEarlierFields expects this status to appear in hexadecimal in the error
// description.
HALResult Answer23(char*, size_t* length) {
    *length = 600;
    return HalStatus::kBufferTooSmall;
}
// Physical-memory stub that answers kNotImplemented and writes nothing through its pointer.
HALResult Answer5(uint64_t*) { return HalStatus::kNotImplemented; }
}  // namespace

TEST_F(SystemInfoTest, NullRecordIsRefused) {
    // A null record is refused before any query runs, and the error names "Utilities" as its
    // source.
    Error e = Utilities::QuerySystemInfo(nullptr);
    EXPECT_EQ(e.GetType(), ErrorType::InvalidParameter);
    EXPECT_STREQ(e.GetDescription(), "pSystemInfo cannot be equal to NULL.");
    EXPECT_STREQ(e.GetFilename(), "Utilities");
}

TEST_F(SystemInfoTest, FillsTheRecordFromTheHost) {
    // The memory is given in bytes: 3500 << 20 = 3,670,016,000 bytes, which must come back as 3500
    // MB, so the value is divided by 2^20. Kind 5 maps to osType 1 through the kind table. The
    // empty processor name must read "Unknown".
    kx2platform::SetSystemQueryOverride({5, std::string("Test OS"), uint64_t(3500) << 20, std::string()});
    SystemInfo info;
    ASSERT_EQ(Utilities::QuerySystemInfo(&info).GetType(), ErrorType::Ok);
    EXPECT_EQ(info.osType, 1);
    EXPECT_STREQ(info.osDescription, "Test OS");
    EXPECT_EQ(info.platformFlag, 0);
    EXPECT_EQ(info.physicalMemoryMB, 3500u);
    EXPECT_STREQ(info.cpuDescription, "Unknown");  // no processor name
    // Only a lower bound is checked, because the processor count is not taken from the override.
    EXPECT_GE(info.processorCount, 1u);
    EXPECT_STREQ(info.extraText1, "Unsupported");
    EXPECT_STREQ(info.extraText3, "Unsupported");
    // The sum is checked, so both extra values must be zero.
    EXPECT_EQ(info.extraValue1 + info.extraValue2, 0u);
}

TEST_F(SystemInfoTest, OverlongProcessorNameReadsUnknown) {
    // An 80-character name is longer than the query keeps. The call still returns 0 but writes
    // "Unknown" in place of the name.
    kx2platform::SetSystemQueryOverride({{}, {}, {}, std::string(80, 'x')});
    char text[512];
    size_t length = sizeof text;
    ASSERT_EQ(HAL_GetCpuDescription(text, &length), 0);
    EXPECT_STREQ(text, "Unknown");
}

// Several kinds share one osType. Kinds 0, 2 and 8 map to 0; kinds 1, 5, 9 and 10 map to 1; 13 and
// 14 map to 4. Kind 40 shows that a kind well past 15 still maps to 5.
TEST(SystemInfoKinds, KindToOsTypeTable) {
    struct Case {
        int kind, osType;
    } cases[] = {{0, 0}, {2, 0}, {8, 0}, {1, 1}, {5, 1}, {9, 1}, {10, 1},
                 {11, 2}, {12, 3}, {13, 4}, {14, 4}, {15, 5}, {40, 5}};
    // Streaming c.kind names the failing row of the table.
    for (const Case& c : cases) EXPECT_EQ(OsTypeFromKind(c.kind), c.osType) << c.kind;
}

TEST_F(SystemInfoTest, ShortBufferAnswers23WithTheFullLength) {
    kx2platform::SetSystemQueryOverride({5, std::string("Windows 7 (64 bit) (Build 7601)"), {}, {}});
    int32_t kind;
    char text[10];
    size_t length = sizeof text;
    // The 10-byte buffer cannot hold the 31-character text. The call fails with kBufferTooSmall
    // and writes the needed length, 31, back through length. The terminator is not counted in that
    // length.
    EXPECT_EQ(HAL_GetOsDescription(&kind, text, &length), HalStatus::kBufferTooSmall);
    EXPECT_EQ(length, std::strlen("Windows 7 (64 bit) (Build 7601)"));
    // A null text buffer is refused with kInvalidArgument even though length is valid, and so is a
    // null output pointer in the other two queries.
    EXPECT_EQ(HAL_GetOsDescription(&kind, nullptr, &length), HalStatus::kInvalidArgument);
    EXPECT_EQ(HAL_GetPhysicalMemory(nullptr), HalStatus::kInvalidArgument);
    EXPECT_EQ(HAL_GetExtraValues(nullptr, nullptr), HalStatus::kInvalidArgument);
}

TEST_F(SystemInfoTest, AFailedQueryStopsAndKeepsEarlierFields) {
    Utilities::SystemQueries q;
    // Only the processor-name query is replaced; the other entries of q are left as constructed.
    q.cpuDescription = Answer23;
    SystemInfo info;
    // Memory is queried before the processor name and the processor count after it. A nonzero
    // memory and a zero count therefore show that queries run in order and stop at the first
    // failure.
    Error e = Utilities::QuerySystemInfo(&info, q);
    EXPECT_EQ(e.GetType(), ErrorType::LowLevelFailure);
    EXPECT_STREQ(e.GetDescription(), "Low level failure reading the system Info. Error: 0x17.");
    EXPECT_NE(info.physicalMemoryMB, 0u);
    EXPECT_EQ(info.processorCount, 0u);
}

TEST_F(SystemInfoTest, NotImplementedCountsAsSuccessAndLeavesTheField) {
    Utilities::SystemQueries q;
    q.physicalMemory = Answer5;
    SystemInfo info;
    // The field is preset to 77 so the test can tell it was left untouched.
    info.physicalMemoryMB = 77;
    // kNotImplemented is treated as success: the whole call returns Ok and the field keeps its
    // value.
    EXPECT_EQ(Utilities::QuerySystemInfo(&info, q).GetType(), ErrorType::Ok);
    EXPECT_EQ(info.physicalMemoryMB, 77u);
}
