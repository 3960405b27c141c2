#pragma once

#include "core/json_fields.h"

#include <QList>
#include <QPair>
#include <QString>

namespace kelvora {

// The connection settings: an insertion-ordered map from key to text. A key
// that is set again keeps its place; new keys are appended.
class ConnectionSettings {
public:
    static inline const QString apiKey = QStringLiteral("DASHSCOPE_API_KEY");
    static inline const QString baseUrl = QStringLiteral("BAILIAN_BASE_URL");
    static inline const QString knowledgeBaseId = QStringLiteral("BAILIAN_KNOWLEDGE_BASE_ID");
    static inline const QString retrievalAgentId = QStringLiteral("BAILIAN_RETRIEVAL_AGENT_ID");
    static inline const QString bookDirectory = QStringLiteral("BOOK_DIRECTORY");
    static inline const QString serviceMode = QStringLiteral("SERVICE_MODE");
    static inline const QString serviceToken = QStringLiteral("SERVICE_TOKEN");
    static inline const QString serviceAdmin = QStringLiteral("SERVICE_ADMIN");

    using Entry = QPair<QString, QString>;

    ConnectionSettings() = default;
    ConnectionSettings(std::initializer_list<Entry> entries);

    QString value(const QString& key) const;      // empty when absent
    bool contains(const QString& key) const;
    void set(const QString& key, const QString& value);
    void remove(const QString& key);
    void mergeFrom(const ConnectionSettings& other);
    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    const QList<Entry>& entries() const { return m_entries; }

    // Managed mode is in force exactly when SERVICE_MODE is "managed".
    bool managed() const;

    // What may reach the disk: every key except those beginning with "SERVICE_".
    ConnectionSettings persisted() const;

    // A compact JSON object of texts, in entry order.
    QString toJsonText() const;
    // Reads a JSON object whose values are all texts; throws FormatError.
    static ConnectionSettings fromJsonText(const QString& text);

    friend bool operator==(const ConnectionSettings&, const ConnectionSettings&) = default;

private:
    QList<Entry> m_entries;
};

// Reads an .env-style text: KEY=value lines, "#" comments, the first "="
// splits, both sides trimmed, no quoting or expansion, later lines win.
ConnectionSettings parseEnv(const QString& text);

} // namespace kelvora
