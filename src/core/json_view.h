#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvora {

// The deepest nesting of arrays and objects the app accepts in any JSON it
// reads, from services or from its own files. The app's documents nest a few
// levels; a hostile answer of thousands of brackets would otherwise exhaust
// the stack when the parsed value is copied or compared.
inline constexpr int maxJsonDepth = 64;

// A fast, read-only JSON parse for the large files the app reads at start
// (library.json, the cost ledger). The whole text is checked against the
// JSON grammar and as UTF-8 up front; strings stay as spans of the original
// bytes until a reader asks for them. Small documents and requests use
// ordered_json; this exists because a 1 MB library took ~10 ms to read
// through a DOM of std::strings.
class JsonDocumentView;

class JsonView {
public:
    enum class Type : std::uint8_t { Null, False, True, Integer, Double, String, Array, Object };

    JsonView() = default;
    JsonView(const JsonDocumentView* doc, std::uint32_t node) : m_doc(doc), m_node(node) {}

    Type type() const;
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::True || type() == Type::False; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isNumber() const { return type() == Type::Integer || type() == Type::Double; }
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isObject() const { return type() == Type::Object; }

    bool boolean() const { return type() == Type::True; }
    QString text() const;
    std::optional<qint64> integer() const;   // none when it does not fit in 64 bits
    bool negative() const;                   // a number written with a leading minus
    double number() const;

    // Object member by key (the first one), or none.
    std::optional<JsonView> field(const char* key) const;

    // Array elements (or object values) in order.
    class Iterator;
    Iterator begin() const;
    Iterator end() const;
    std::size_t size() const;

private:
    friend class JsonDocumentView;
    const JsonDocumentView* m_doc = nullptr;
    std::uint32_t m_node = 0;
};

class JsonDocumentView {
public:
    // Throws FormatError when the bytes are not one valid JSON value.
    static JsonDocumentView parse(QByteArray utf8);

    JsonView root() const { return JsonView(this, 0); }

    JsonDocumentView(JsonDocumentView&&) = default;
    JsonDocumentView& operator=(JsonDocumentView&&) = default;

private:
    friend class JsonView;
    friend class JsonParser;
    JsonDocumentView() = default;

    struct Node {
        JsonView::Type type;
        bool escaped;              // strings: holds backslash escapes
        std::uint32_t begin;       // strings and numbers: byte span; containers: first child
        std::uint32_t length;      // strings and numbers: byte count; containers: child count
        std::uint32_t next;        // next sibling, 0 for none (the root is never a sibling)
    };

    QByteArray m_bytes;
    std::vector<Node> m_nodes;
};

class JsonView::Iterator {
public:
    Iterator(const JsonDocumentView* doc, std::uint32_t node, bool objectValues)
        : m_doc(doc), m_node(node), m_objectValues(objectValues) {}
    JsonView operator*() const;
    Iterator& operator++();
    bool operator!=(const Iterator& other) const { return m_node != other.m_node; }

private:
    const JsonDocumentView* m_doc;
    std::uint32_t m_node;
    bool m_objectValues;
};

} // namespace kelvora
