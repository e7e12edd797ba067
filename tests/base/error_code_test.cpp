#include "base/error_code.h"

#include <gtest/gtest.h>

namespace sitepack {
namespace {

TEST(ErrorCode, NamesFollowTheNumbering) {
    EXPECT_EQ(static_cast<int>(ErrorCode::OutOfMemory), 1);
    EXPECT_EQ(error_name(ErrorCode::OutOfMemory), "OutOfMemory");
    EXPECT_EQ(static_cast<int>(ErrorCode::Unsupported), 131);
    EXPECT_EQ(error_name(ErrorCode::Unsupported), "Unsupported");
    EXPECT_EQ(static_cast<int>(ErrorCode::Unimplemented), 71);
    EXPECT_EQ(error_name(ErrorCode::HttpHeaderContinuationsUnsupported), "HttpHeaderContinuationsUnsupported");
    EXPECT_EQ(error_name(ErrorCode::HttpHeaderContinuationsUnsupported).size() + 8, 42u);
    EXPECT_EQ(error_name(static_cast<ErrorCode>(0)), "Unexpected");
    EXPECT_EQ(error_name(static_cast<ErrorCode>(132)), "Unexpected");
}

}  // namespace
}  // namespace sitepack
