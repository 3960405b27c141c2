/*
 * Checks the strict field readers over parsed Json. The require* readers throw FormatError on a
 * missing key, null or the wrong type. The optional* readers return the default for a missing key
 * or null, but still throw on the wrong type. isExactlyTrue accepts only the boolean true, and
 * dumpJson writes compact JSON in insertion order.
 */
#include "core/errors.h"
#include "core/json_fields.h"

#include <gtest/gtest.h>

using namespace kelvora;

TEST(JsonFields, IntegersMustBeWrittenWithoutAFraction)
{
    // 4282541399 is above the 32-bit signed maximum of 2147483647, so "a" needs a 64-bit result;
    // "b" holds the same value written with ".0" and is refused.
    const Json obj = parseJson(R"({"a":4282541399,"b":4282541399.0,"c":-3,"d":"4","e":null})");
    EXPECT_EQ(requireInteger(obj, "a"), 4282541399LL);
    EXPECT_EQ(requireInteger(obj, "c"), -3);
    EXPECT_THROW(requireInteger(obj, "b"), FormatError);
    EXPECT_THROW(requireInteger(obj, "d"), FormatError);
    EXPECT_THROW(requireInteger(obj, "e"), FormatError);
    EXPECT_THROW(requireInteger(obj, "missing"), FormatError);
    EXPECT_EQ(optionalInteger(obj, "e", 7), 7);
    EXPECT_EQ(optionalInteger(obj, "missing", 7), 7);
    // Null counts as absent, but a value written with a fraction is still an error.
    EXPECT_THROW(optionalInteger(obj, "b", 7), FormatError);
}

TEST(JsonFields, TextRules)
{
    const Json obj = parseJson(R"({"t":"书","n":null,"x":5})");
    EXPECT_EQ(requireText(obj, "t"), QStringLiteral("书"));
    EXPECT_THROW(requireText(obj, "n"), FormatError);
    EXPECT_THROW(requireText(obj, "x"), FormatError);
    EXPECT_THROW(requireText(obj, "missing"), FormatError);
    // For text, null and a missing key both give an empty QString.
    EXPECT_EQ(optionalText(obj, "n"), QString());
    EXPECT_EQ(optionalText(obj, "missing"), QString());
    EXPECT_THROW(optionalText(obj, "x"), FormatError);
}

TEST(JsonFields, BooleansAndNumbers)
{
    const Json obj = parseJson(R"({"t":true,"f":false,"s":"true","one":1,"n":null,"d":2.5})");
    EXPECT_TRUE(isExactlyTrue(obj, "t"));
    // The string "true", the number 1 and null are all not exactly true.
    for (const char* key : {"f", "s", "one", "n", "missing"}) EXPECT_FALSE(isExactlyTrue(obj, key)) << key;
    EXPECT_TRUE(optionalBool(obj, "t", false));
    EXPECT_TRUE(optionalBool(obj, "n", true));
    EXPECT_THROW(optionalBool(obj, "s", false), FormatError);
    EXPECT_EQ(numberOrNull(obj, "d"), 2.5);
    // An integer is read as the double 1.0.
    EXPECT_EQ(numberOrNull(obj, "one"), 1.0);
    EXPECT_EQ(numberOrNull(obj, "n"), std::nullopt);
    EXPECT_THROW(numberOrNull(obj, "s"), FormatError);
}

TEST(JsonFields, MalformedJsonIsAFormatError)
{
    EXPECT_THROW(parseJson("{\"a\":"), FormatError);
    EXPECT_THROW(parseJson(""), FormatError);
    // Truncated JSON, an empty body and non-JSON bytes all become FormatError.
    EXPECT_THROW(parseJson("\xff\xfe"), FormatError);
}

TEST(JsonFields, DumpIsCompactAndKeepsKeyOrder)
{
    Json obj = Json::object();
    obj["z"] = 1;
    obj["a"] = jsonText(QStringLiteral("论语 \"x\""));
    obj["m"] = Json::array({1, 2});
    // The keys stay in insertion order z, a, m with no spaces; the quotes are escaped and the
    // Chinese text stays as UTF-8.
    EXPECT_EQ(dumpJson(obj), QByteArray(R"({"z":1,"a":"论语 \"x\"","m":[1,2]})"));
}
