/*
 * Checks the qwen3.6-plus price function, which endpoint and model pairs are priced, the two money
 * formats, and the per-question estimate built on that price. The price tests are table-driven:
 * each row goes through qwenPlusPrice, and unpriced rows expect an empty optional. Overflowing,
 * negative and missing token counts must all come back unpriced rather than as a number.
 */
#include "core/endpoints.h"
#include "costs/price_rule.h"
#include "costs/question_estimate.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kelvora;

TEST(PriceRule, TiersAndLimits)
{
    struct Case {
        std::optional<qint64> input, output;
        std::optional<double> yuan;
    };
    // The expected yuan fit ¥2 per million input and ¥12 per million output tokens up to 256,000
    // input tokens, and ¥8 and ¥48 above that. So 256,000 × 2 + 1,000 × 12 = 524,000 per million =
    // 0.524, while 256,001 × 8 + 1,000 × 48 gives 2.096008. Input above 1,000,000 tokens is
    // unpriced.
    const Case cases[] = {
        {256'000, 1'000, 0.524},
        {256'001, 1'000, 2.096008},
        {1'000'000, 0, 8.0},
        {1'000'001, 1, std::nullopt},
        {0, 0, 0.0},
        {-1, 10, std::nullopt},
        {10, -1, std::nullopt},
        {std::nullopt, 10, std::nullopt},
        {10, std::nullopt, std::nullopt},
        {1, 1, 0.000014},
        // Output counts whose price would not fit in 64 bits are unpriced, never wrapped.
        {1, std::numeric_limits<qint64>::max(), std::nullopt},
        {256'001, std::numeric_limits<qint64>::max() / 48 + 1, std::nullopt},
        {1'000'000, std::numeric_limits<qint64>::max() / 48, std::nullopt},   // each part fits, the sum does not
    };
    for (const Case& c : cases) {
        const auto price = qwenPlusPrice(c.input, c.output);
        // The value -99 marks rows whose input is missing, so a failing row can still be told
        // apart from the others.
        ASSERT_EQ(price.has_value(), c.yuan.has_value()) << c.input.value_or(-99);
        if (price) {
            // Dereferencing c.input is sound here because every priced row has an input count.
            EXPECT_DOUBLE_EQ(*price, *c.yuan) << *c.input;
        }
    }
}

TEST(PriceRule, OnlyQwenPlusOnThePricedRegionIsPriced)
{
    Endpoints endpoints = Endpoints::fromBuild();
    // The region suffix is set explicitly so the outcome does not depend on the build's endpoints;
    // ScopedEndpoints keeps the setting only for this test.
    endpoints.priceRegionSuffix = QStringLiteral("dashscope.aliyuncs.com");
    ScopedEndpoints scoped(endpoints);
    EXPECT_TRUE(pricedEndpoint(QStringLiteral("https://dashscope.aliyuncs.com"), QStringLiteral("qwen3.6-plus")));
    // The host comparison ignores letter case and the URL path.
    EXPECT_TRUE(pricedEndpoint(QStringLiteral("https://DashScope.Aliyuncs.com/api/v1"), QStringLiteral("qwen3.6-plus")));
    EXPECT_FALSE(pricedEndpoint(QStringLiteral("https://dashscope-intl.aliyuncs.com"), QStringLiteral("qwen3.6-plus")));
    EXPECT_FALSE(pricedEndpoint(QStringLiteral("https://dashscope.aliyuncs.com"), QStringLiteral("qwen-max")));
    EXPECT_FALSE(pricedEndpoint(QStringLiteral("not a url"), QStringLiteral("qwen3.6-plus")));
    EXPECT_FALSE(pricedEndpoint(QString(), QStringLiteral("qwen3.6-plus")));
    // The region is a domain: a host that merely ends with its letters is not in it.
    EXPECT_FALSE(pricedEndpoint(QStringLiteral("https://evildashscope.aliyuncs.com"), QStringLiteral("qwen3.6-plus")));
    // A true subdomain of the region is accepted.
    EXPECT_TRUE(pricedEndpoint(QStringLiteral("https://cn.dashscope.aliyuncs.com"), QStringLiteral("qwen3.6-plus")));
}

TEST(MoneyText, PreciseAndShortForms)
{
    struct Case {
        std::optional<double> amount;
        const char* precise;
    };
    const Case cases[] = {
        {std::nullopt, "待核实"}, {0.0000004, "< ¥0.000001"}, {0.000001, "¥0.000001"}, {0.00123, "¥0.001230"},
        {0.524, "¥0.5240"},      {0.0, "¥0.0000"},           {-0.5, "¥-0.5000"},     {12.34567, "¥12.3457"},
    };
    for (const Case& c : cases) EXPECT_EQ(money(c.amount), QString::fromUtf8(c.precise));
    // Positive amounts below one fen show as "不足 ¥0.01", while zero still shows as ¥0.00.
    EXPECT_EQ(displayMoney(0.004), "不足 ¥0.01");
    EXPECT_EQ(displayMoney(0.524), "¥0.52");
    EXPECT_EQ(displayMoney(0.0), "¥0.00");
    EXPECT_EQ(displayMoney(0.01), "¥0.01");
    EXPECT_EQ(displayMoney(2.005), "¥2.00");   // 2.005 is stored just below itself
}

TEST(QuestionEstimate, FirstAndFollowUpQuestions)
{
    const QuestionEstimate first(2, 10, false);
    EXPECT_EQ(first.modelCalls, 2);
    // The expectations give the estimate's arithmetic. The first argument adds 1,000 input tokens
    // per unit to the low end and 8,000 to the high end. The second argument adds itself once to
    // the low end and three times to the high end. These sit on a base of 1,500 or 5,000 input
    // tokens and 600 or 5,200 output tokens.
    EXPECT_DOUBLE_EQ(first.low, *qwenPlusPrice(2000 + 10 + 1500, 600));
    EXPECT_DOUBLE_EQ(first.high, *qwenPlusPrice(16000 + 30 + 5000, 5200));
    EXPECT_EQ(first.label, money(first.low) + "–" + money(first.high) + "（仅生成/审校模型，检索另计）");

    const QuestionEstimate followUp(1, 4, true);
    // A follow-up adds one model call and adds 6,000 input tokens to the high end only. It also
    // adds 300 output tokens to the low end and 2,600 to the high end.
    EXPECT_EQ(followUp.modelCalls, 3);
    EXPECT_DOUBLE_EQ(followUp.low, *qwenPlusPrice(1000 + 4 + 1500, 900));
    EXPECT_DOUBLE_EQ(followUp.high, *qwenPlusPrice(8000 + 12 + 5000 + 6000, 7800));

    const QuestionEstimate huge(500, 1500, true);   // clamped to a million input tokens
    // Here the high end would be 500 × 8,000 + 4,500 + 5,000 + 6,000 input tokens, far past
    // 1,000,000, which is the largest input qwenPlusPrice still prices.
    EXPECT_DOUBLE_EQ(huge.high, *qwenPlusPrice(1'000'000, 7800));
}
