#pragma once

#include "core/json_writer.h"
#include "core/timestamp.h"

#include <QString>

#include <optional>

namespace kelvora {

// One paid request in the ledger: opened ("pending") before it is sent,
// completed with its final status and usage afterwards.
struct CostEvent {
    QString id;           // "<microseconds>-<records before this one>"
    QString operation;    // "qa-…" or "import-…"
    QString label;
    QString kind;         // "model", "retrieval", "parse" or "embedding"
    QString model;
    QString baseUrl;
    Timestamp at;         // when it was opened, local time
    QString status = QStringLiteral("pending");
    QString requestId;
    std::optional<qint64> input;
    std::optional<qint64> output;
    std::optional<qint64> cached;
    std::optional<double> amount;   // yuan; none when it cannot be priced
    QString priceVersion;

    QString statusText() const;

    template <typename Writer>
    void write(Writer& w) const
    {
        w.beginObject();
        w.key("id"), w.value(id);
        w.key("operation"), w.value(operation);
        w.key("label"), w.value(label);
        w.key("kind"), w.value(kind);
        w.key("model"), w.value(model);
        w.key("baseUrl"), w.value(baseUrl);
        w.key("at"), w.value(at.toIsoText());
        w.key("status"), w.value(status);
        w.key("requestId"), w.value(requestId);
        w.key("input"), w.value(input);
        w.key("output"), w.value(output);
        w.key("cached"), w.value(cached);
        w.key("amount"), w.value(amount);
        w.key("priceVersion"), w.value(priceVersion);
        w.endObject();
    }
    Json toJson() const { return toJsonDom(*this); }
    QByteArray toJsonBytes() const;

    static CostEvent fromJson(const Json& value);       // throws FormatError
    static CostEvent fromJson(const JsonView& value);
};

} // namespace kelvora
