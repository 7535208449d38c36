// Error values: the static records, identity equality, chaining, texts and the trace printer.
#include "library/foundation/Error.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Korvex2;

namespace {
// The error macros record this constant as the file name, which is why GetFilename returns
// "ErrorTest".
static const char* const kErrorModule = "ErrorTest";

// The text goes in as a "%s" argument, so any % signs in it are never expanded.
Error Fail(const char* text) { return KX2_ERROR(ErrorType::Failed, "%s", text); }

// Captures stderr because PrintErrorTrace writes there and returns nothing.
std::string TraceOf(const Error& error) {
    testing::internal::CaptureStderr();
    error.PrintErrorTrace();
    return testing::internal::GetCapturedStderr();
}
}  // namespace

TEST(Error, DefaultIsTheUninitialisedRecord) {
    Error e;
    EXPECT_EQ(e.GetType(), ErrorType::Uninitialized);
    EXPECT_EQ(e.GetLine(), -1);
    EXPECT_STREQ(e.GetFilename(), "Unknown file");
    EXPECT_STREQ(e.GetDescription(), "This is an uninitialized error.");
    EXPECT_STREQ(e.GetBuildDate(), "Unknown build date");
    EXPECT_EQ(e.GetCause().GetType(), ErrorType::Uninitialized);
    EXPECT_EQ(e.GetReserved(), 0u);
}

TEST(Error, EqualityIsIdentityOfTheRecord) {
    EXPECT_TRUE(Error() == Error());
    EXPECT_TRUE(ErrorOk() == ErrorOk());
    EXPECT_STREQ(ErrorOk().GetDescription(), "Ok.");
    Error a = Fail("same"), b = Fail("same");
    // Equal texts do not make equal errors. Only copies of one record compare equal, while
    // comparison with an ErrorType checks the type alone.
    EXPECT_TRUE(a != b);
    Error copy = a;
    EXPECT_TRUE(copy == a);
    EXPECT_TRUE(a == ErrorType::Failed);
    EXPECT_TRUE(a != ErrorType::Ok);
    // Any code other than 0 gives the uninitialised record, not a success.
    EXPECT_TRUE(InternalError(5).ToError() == Error());
}

TEST(Error, PassThroughSharesTheLowerRecordAndKeepsItsTextLiteral) {
    // "%s%n" must reach the pass-through unexpanded; formatting it would read arguments that do
    // not exist.
    Error lower = Fail("camera said %s%n");
    Error upper = KX2_ERROR_PASS(lower);
    EXPECT_EQ(upper.GetType(), ErrorType::Failed);
    EXPECT_STREQ(upper.GetDescription(), "camera said %s%n");
    EXPECT_TRUE(upper.GetCause() == lower);
    Error wrapped = KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, lower, "Register read failed.");
    EXPECT_TRUE(wrapped.GetCause() == lower);
    EXPECT_STREQ(wrapped.GetFilename(), "ErrorTest");
}

TEST(Error, TextsAreCutTo511Characters) {
    std::string longText(600, 'x');
    Error e = Fail(longText.c_str());
    EXPECT_EQ(std::string(e.GetDescription()), std::string(511, 'x'));
}

TEST(Error, MissingTextsGetPlaceholders) {
    // Every text given as null is replaced by its own placeholder.
    ErrorData data(3, nullptr, nullptr, ErrorType::Failed, nullptr, nullptr);
    EXPECT_STREQ(data.GetFilename(), "<< No filename given. >>");
    EXPECT_STREQ(data.GetDescription(), "<< No description given. >>");
    EXPECT_STREQ(data.GetBuildDate(), "<< No build date given. >>");
}

TEST(Error, TraceOfSuccessPrintsTheLineUnsigned) {
    // The line of -1 prints as an unsigned value, 4294967295.
    EXPECT_EQ(TraceOf(ErrorOk()),
              "Error Trace:\nSource: Unknown file(4294967295) Built: Unknown build date - Ok.\n");
}

TEST(Error, TraceOfAChainPrintsEachCauseOnce) {
    Error bottom = Fail("bottom");
    Error middle = KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, bottom, "middle");
    Error top = KX2_ERROR_PASS(middle);
    std::string trace = TraceOf(top);
    EXPECT_EQ(trace.find("Error Trace:\nSource: ErrorTest("), 0u);
    size_t first = trace.find("+-> From: ErrorTest(");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(trace.find("- middle\n+-> From:"), std::string::npos);
    EXPECT_NE(trace.find("+-> From: ErrorTest(", first + 1), std::string::npos);
    // 9 is the length of "- bottom\n", so the innermost cause ends the trace.
    EXPECT_EQ(trace.substr(trace.size() - 9), "- bottom\n");
}

TEST(Error, CopiesCrossThreadsSafely) {
    Error shared = Fail("shared");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread holds its own copy of shared. A failing ASSERT here returns only from this
        // lambda.
        threads.emplace_back([shared] {
            for (int i = 0; i < 2000; ++i) {
                Error copy = shared;
                Error chained = KX2_ERROR_PASS(copy);
                ASSERT_TRUE(chained.GetCause() == shared);
            }
        });
    }
    for (auto& t : threads) t.join();
}
