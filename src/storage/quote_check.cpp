/*
 * Converts a QuoteCheck to and from JSON, mapping states through one table of names. Checking has
 * no row, so it is written as "checking" and refused when read.
 */
#include "storage/quote_check.h"

#include "core/errors.h"

#include <array>

namespace kelvora {
namespace {

struct StateName {
    QuoteCheck::State state;
    const char* name;
};

constexpr std::array<StateName, 6> names{{
    {QuoteCheck::State::Verified, "verified"},
    {QuoteCheck::State::Partial, "partial"},
    {QuoteCheck::State::NotFound, "notFound"},
    {QuoteCheck::State::FileDiffers, "fileDiffers"},
    {QuoteCheck::State::FileMissing, "fileMissing"},
    {QuoteCheck::State::Unreadable, "unreadable"},
}};

} // namespace

Json QuoteCheck::toJson() const
{
    // The default stays only for a state the table does not list, which here is Checking.
    const char* name = "checking";
    for (const StateName& n : names) {
        if (n.state == state) name = n.name;
    }
    Json out = Json::object();
    out["state"] = name;
    out["page"] = page;
    out["path"] = jsonText(path);
    out["exists"] = stamp.exists;
    out["size"] = stamp.size;
    out["modified"] = stamp.modifiedMs;
    // Only when set: a check on a text layer is written as it always was.
    if (recognised) out["recognised"] = true;
    return out;
}

QuoteCheck QuoteCheck::fromJson(const Json& value)
{
    const Json& obj = requireObject(value, "quote check");
    QuoteCheck check;
    const QString name = requireText(obj, "state");
    bool known = false;
    for (const StateName& n : names) {
        if (name == QLatin1String(n.name)) {
            check.state = n.state;
            known = true;
        }
    }
    // Only settled outcomes are kept; anything else is checked again.
    if (!known) throw FormatError(QStringLiteral("unknown quote check state"));
    // The page is narrowed to int; size and modified are kept as the 64-bit integers read.
    check.page = static_cast<int>(requireInteger(obj, "page"));
    check.path = requireText(obj, "path");
    // "exists" and "recognised" count only when exactly true; a missing key or any other value
    // reads as false.
    check.stamp = FileStamp{isExactlyTrue(obj, "exists"), requireInteger(obj, "size"), requireInteger(obj, "modified")};
    check.recognised = isExactlyTrue(obj, "recognised");
    return check;
}

} // namespace kelvora
