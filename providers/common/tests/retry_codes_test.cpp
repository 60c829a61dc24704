/*
 * Checks how error codes in JSON are sorted into permanent, transient and unclassified, first for
 * a single value and then for a whole body. Both tests compare a table of inputs with the expected
 * class, and the second covers which keys are looked at and which finding wins.
 */
#include <gtest/gtest.h>

#include <string>

#include "providers/common/retry_codes.hpp"

namespace {

namespace codes = provider_common::retry::codes;
using codes::CodeClass;
using nlohmann::json;

TEST(RetryCodes, OneCode) {
    struct Case {
        json value;
        CodeClass expected;
    };
    // Case is ignored, and spaces, hyphens and underscores are interchangeable, but outer spaces
    // are not trimmed. Digits in a string count as a number, so "+503" is 503 and "0402" is 402,
    // while the floating-point 429.0 is no code. json(429) holds a signed integer and the parsed
    // 429 an unsigned one; both have to match.
    Case cases[] = {
        {json(402), CodeClass::Permanent},
        {json(403), CodeClass::Unclassified},
        {json(429), CodeClass::Transient},
        {json(529), CodeClass::Transient},
        {json(501), CodeClass::Unclassified},
        {json(-429), CodeClass::Unclassified},
        {json(429.0), CodeClass::Unclassified},
        {json(70000), CodeClass::Unclassified},
        {json::parse("429"), CodeClass::Transient},
        {json("429"), CodeClass::Transient},
        {json("+503"), CodeClass::Transient},
        {json("0402"), CodeClass::Permanent},
        {json("70000"), CodeClass::Unclassified},
        {json("Rate Limit Exceeded"), CodeClass::Transient},
        {json("RESOURCE_EXHAUSTED"), CodeClass::Transient},
        {json("insufficient-quota"), CodeClass::Permanent},
        {json("overloaded_error"), CodeClass::Transient},
        {json("deadline expired before operation could complete"), CodeClass::Transient},
        {json("exceeded_current_quota_error"), CodeClass::Permanent},
        {json(" overloaded"), CodeClass::Unclassified},
        {json("invalid_request_error"), CodeClass::Unclassified},
        {json(true), CodeClass::Unclassified},
        {json(nullptr), CodeClass::Unclassified},
        {json::array({"overloaded"}), CodeClass::Unclassified},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codes::code(c.value), c.expected) << c.value.dump();
}

TEST(RetryCodes, WholeBody) {
    struct Case {
        const char* body;
        CodeClass expected;
    };
    // A permanent finding outweighs a transient one: RESOURCE_EXHAUSTED alone is transient, but a
    // quotaId with "PerDay" beside it makes the body permanent. A quotaValue of zero does the same
    // as text or integer, though not as 0.0, and violations must be an array of objects. Text
    // under "message" or a bare string is not read as a code.
    Case cases[] = {
        {R"({"error": {"status": "RESOURCE_EXHAUSTED", "details": [{"violations":
            [{"quotaId": "GenerateRequestsPerDayPerProject"}]}]}})",
         CodeClass::Permanent},
        {R"({"error": {"status": "RESOURCE_EXHAUSTED", "details": [{"violations":
            [{"quotaId": "PerMinute", "quotaValue": "60"}]}]}})",
         CodeClass::Transient},
        {R"({"violations": [{"quotaValue": "0"}]})", CodeClass::Permanent},
        {R"({"violations": [{"quotaValue": 0}]})", CodeClass::Permanent},
        {R"({"violations": [{"quotaValue": 0.0}]})", CodeClass::Unclassified},
        {R"({"violations": {"quotaValue": 0}})", CodeClass::Unclassified},
        {R"({"violations": ["PerDay"]})", CodeClass::Unclassified},
        {R"({"type": "error", "error": {"type": "overloaded_error"}})", CodeClass::Transient},
        {R"({"error": {"code": "rate_limit_exceeded", "type": "insufficient_quota"}})",
         CodeClass::Permanent},
        {R"({"response": {"reason": "billing_error"}})", CodeClass::Permanent},
        {R"([{"code": 503}, {"code": 400}])", CodeClass::Transient},
        {R"({})", CodeClass::Unclassified},
        {R"({"message": "overloaded"})", CodeClass::Unclassified},
        {R"([])", CodeClass::Unclassified},
        {R"("overloaded")", CodeClass::Unclassified},
    };
    // Parsing from text gives numbers the types they have in a real body: 0 becomes an integer and
    // 0.0 a floating-point value.
    for (const auto& c : cases)
        EXPECT_EQ(codes::classify(json::parse(c.body)), c.expected) << c.body;
}

}  // namespace
