/*
 * Parses a UTF-8 JSON text into a flat vector of nodes that point into the kept bytes, and answers
 * reads on those nodes through JsonView. JsonDocumentView::parse checks the size and the UTF-8
 * first. JsonParser then walks the bytes once, appending each value as a Node in document order,
 * so the root is node 0. Containers hold their first child and child count, and children chain
 * through next. Object members are stored as a key node then a value node on one sibling chain,
 * which field() and the Iterator both step through. Strings and numbers stay byte spans until
 * text(), integer() or number() converts them.
 */
#include "core/json_view.h"

#include "core/errors.h"
#include "core/text_rules.h"


#include <array>
#include <charconv>
#include <cstring>
#include <limits>

namespace kelvora {

// Recursive descent over the bytes; nodes are appended in document order.
class JsonParser {
public:
    // m_begin is kept so that failures and node spans can be given as byte offsets from the start
    // of the document.
    explicit JsonParser(JsonDocumentView& doc)
        : m_doc(doc), m_p(doc.m_bytes.constData()), m_begin(m_p), m_end(m_p + doc.m_bytes.size()) {}

    // The input must be exactly one value with only whitespace around it; for "1 2" the 1 parses,
    // then the leftover 2 fails at byte 2.
    void parseDocument()
    {
        skipSpace();
        parseValue(0);
        skipSpace();
        if (m_p != m_end) fail("多余的内容");
    }

private:
    using Node = JsonDocumentView::Node;
    using Type = JsonView::Type;

    [[noreturn]] void fail(const char* what) const
    {
        throw FormatError(QStringLiteral("JSON 无法解析：%1（第 %2 字节）").arg(QString::fromUtf8(what)).arg(m_p - m_begin));
    }

    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
    }

    // Returns the new node's index, not a reference: a later push_back can reallocate the vector,
    // so callers hold indices.
    std::uint32_t add(Type type, std::uint32_t begin = 0, std::uint32_t length = 0, bool escaped = false)
    {
        m_doc.m_nodes.push_back(Node{type, escaped, begin, length, 0});
        return static_cast<std::uint32_t>(m_doc.m_nodes.size() - 1);
    }

    std::uint32_t offset() const { return static_cast<std::uint32_t>(m_p - m_begin); }

    // Dispatches on the first byte; anything that does not open a container, string or literal
    // goes to parseNumber, which rejects it unless it is a digit or a minus.
    std::uint32_t parseValue(int depth)
    {
        if (m_p == m_end) fail("内容不完整");
        switch (*m_p) {
        case '{': return parseContainer(depth, true);
        case '[': return parseContainer(depth, false);
        case '"': return parseString();
        case 't': return literal("true", Type::True);
        case 'f': return literal("false", Type::False);
        case 'n': return literal("null", Type::Null);
        default: return parseNumber();
        }
    }

    std::uint32_t literal(const char* word, Type type)
    {
        const size_t n = std::strlen(word);
        if (static_cast<size_t>(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0) fail("无效的字面量");
        m_p += n;
        return add(type);
    }

    // depth counts the enclosing containers from 0 at the root, so containers at depths 0 through
    // maxJsonDepth-1 are accepted. The container's node is added before its children, so its index
    // is lower than any of theirs.
    std::uint32_t parseContainer(int depth, bool object)
    {
        if (depth >= maxJsonDepth) fail("嵌套过深");
        const std::uint32_t self = add(object ? Type::Object : Type::Array);
        ++m_p;
        skipSpace();
        const char close = object ? '}' : ']';
        // previous and count build the sibling chain: the first child goes into the container's
        // begin, and each later one into the previous child's next.
        std::uint32_t previous = 0;
        std::uint32_t count = 0;
        auto link = [&](std::uint32_t node) {
            if (count == 0) {
                m_doc.m_nodes[self].begin = node;
            } else {
                m_doc.m_nodes[previous].next = node;
            }
            previous = node;
            ++count;
        };
        // An empty container keeps begin and length at 0.
        if (m_p != m_end && *m_p == close) {
            ++m_p;
            return self;
        }
        for (;;) {
            if (object) {
                if (m_p == m_end || *m_p != '"') fail("应为键");
                link(parseString());
                skipSpace();
                if (m_p == m_end || *m_p != ':') fail("应为冒号");
                ++m_p;
                skipSpace();
            }
            link(parseValue(depth + 1));
            skipSpace();
            if (m_p == m_end) fail("内容不完整");
            if (*m_p == ',') {
                ++m_p;
                skipSpace();
                continue;
            }
            if (*m_p == close) {
                ++m_p;
                break;
            }
            fail("应为逗号或结束符");
        }
        // In an object every key and every value was linked, so count is twice the member count;
        // {"a":1,"b":2} links 4 nodes and stores length 2.
        m_doc.m_nodes[self].length = object ? count / 2 : count;
        return self;
    }

    // Bytes from 0x20 up, except quote and backslash, need no attention inside a string. Bytes
    // 0x80 and above pass here because parse() checked UTF-8 before parsing began.
    static constexpr auto plainByte = [] {
        std::array<bool, 256> table{};
        for (int c = 0x20; c < 256; ++c) table[c] = c != '"' && c != '\\';
        return table;
    }();

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Records the span between the quotes without unescaping it; escaped tells text() that it must
    // decode the span.
    std::uint32_t parseString()
    {
        ++m_p;
        const std::uint32_t start = offset();
        bool escaped = false;
        for (;;) {
            // Most bytes are plain text: skip them in a tight loop. UTF-8 is
            // checked when a string is read (text()), where it is converted anyway.
            while (m_p != m_end && plainByte[static_cast<unsigned char>(*m_p)]) ++m_p;
            if (m_p == m_end) fail("字符串未结束");
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') break;
            if (c < 0x20) fail("字符串中有控制字符");
            if (c == '\\') {
                escaped = true;
                ++m_p;
                if (m_p == m_end) fail("字符串未结束");
                switch (*m_p) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': ++m_p; break;
                case 'u':
                    // m_p is on the u, so 5 bytes are needed: the u plus four hex digits.
                    if (m_end - m_p < 5) fail("无效的转义");
                    for (int i = 1; i <= 4; ++i) {
                        if (hexValue(m_p[i]) < 0) fail("无效的转义");
                    }
                    m_p += 5;
                    break;
                default: fail("无效的转义");
                }
                continue;
            }
            ++m_p;
        }
        const std::uint32_t length = offset() - start;
        ++m_p;
        return add(Type::String, start, length, escaped);
    }

    // Follows the JSON number grammar without converting. A leading zero is taken alone, so in
    // "01" only the 0 is consumed and the caller then rejects the 1. Any fraction or exponent
    // makes the node a Double.
    std::uint32_t parseNumber()
    {
        const char* start = m_p;
        bool integer = true;
        if (m_p != m_end && *m_p == '-') ++m_p;
        if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9')) fail("无效的数值");
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
        }
        if (m_p != m_end && *m_p == '.') {
            integer = false;
            ++m_p;
            if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9')) fail("无效的数值");
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            integer = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
            if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9')) fail("无效的数值");
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
        }
        return add(integer ? Type::Integer : Type::Double, static_cast<std::uint32_t>(start - m_begin),
                   static_cast<std::uint32_t>(m_p - start));
    }

    JsonDocumentView& m_doc;
    const char* m_p;
    const char* m_begin;
    const char* m_end;
};

namespace {

QString strictUtf8(const char* bytes, qsizetype length)
{
    // The whole document was checked as UTF-8 when it was parsed.
    return textFromUtf8(bytes, length);
}

} // namespace

JsonDocumentView JsonDocumentView::parse(QByteArray utf8)
{
    // Node offsets and lengths are 32-bit, so larger input is refused before parsing.
    if (utf8.size() >= 0xFFFFFFFFLL) throw FormatError(QStringLiteral("JSON 文件过大。"));
    if (!QByteArrayView(utf8).isValidUtf8()) throw FormatError(QStringLiteral("JSON 文本不是有效的 UTF-8。"));
    JsonDocumentView doc;
    doc.m_bytes = std::move(utf8);
    // Reserves one node per 16 bytes so the vector reallocates less often while parsing.
    doc.m_nodes.reserve(static_cast<size_t>(doc.m_bytes.size() / 16 + 16));
    JsonParser(doc).parseDocument();
    return doc;
}

JsonView::Type JsonView::type() const { return m_doc->m_nodes[m_node].type; }

QString JsonView::text() const
{
    const auto& node = m_doc->m_nodes[m_node];
    const char* s = m_doc->m_bytes.constData() + node.begin;
    if (!node.escaped) return strictUtf8(s, node.length);

    // Unescape into UTF-16; the grammar was checked while parsing.
    QString out;
    out.reserve(node.length);
    const char* end = s + node.length;
    const char* run = s;
    // Digits were validated by parseString, so letters only need lower-casing with | 0x20; "00e9"
    // gives 14*16+9 = 0xe9.
    auto hex4 = [](const char* p) {
        char16_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = p[i];
            v = static_cast<char16_t>(v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
        }
        return v;
    };
    for (const char* p = s; p != end;) {
        if (*p != '\\') {
            ++p;
            continue;
        }
        // Flushes the plain run before the escape, so unescaped stretches are converted in whole
        // pieces.
        out.append(strictUtf8(run, p - run));
        const char e = p[1];
        switch (e) {
        case 'b': out.append(QChar(u'\b')); break;
        case 'f': out.append(QChar(u'\f')); break;
        case 'n': out.append(QChar(u'\n')); break;
        case 'r': out.append(QChar(u'\r')); break;
        case 't': out.append(QChar(u'\t')); break;
        case 'u': out.append(QChar(hex4(p + 2))); p += 4; break;
        default: out.append(QLatin1Char(e)); break;
        }
        p += 2;
        run = p;
    }
    out.append(strictUtf8(run, end - run));
    return out;
}

// Parses the span as a signed 64-bit integer. A value out of range yields none, and so does a span
// such as 1.5, where parsing stops at the dot before the span ends.
std::optional<qint64> JsonView::integer() const
{
    const auto& node = m_doc->m_nodes[m_node];
    const char* s = m_doc->m_bytes.constData() + node.begin;
    qint64 value = 0;
    const auto [ptr, ec] = std::from_chars(s, s + node.length, value);
    if (ec != std::errc() || ptr != s + node.length) return std::nullopt;
    return value;
}

// Reads the sign from the text, so -0 counts as negative though it equals zero.
bool JsonView::negative() const
{
    const auto& node = m_doc->m_nodes[m_node];
    return isNumber() && node.length > 0 && m_doc->m_bytes.at(node.begin) == '-';
}

double JsonView::number() const
{
    const auto& node = m_doc->m_nodes[m_node];
    const char* s = m_doc->m_bytes.constData() + node.begin;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(s, s + node.length, value);
    // Out of the double range: not a number the readers accept, never 0.
    if (ec != std::errc() || ptr != s + node.length) return std::numeric_limits<double>::quiet_NaN();
    return value;
}

std::optional<JsonView> JsonView::field(const char* key) const
{
    const auto& nodes = m_doc->m_nodes;
    const auto& self = nodes[m_node];
    // An empty object has begin 0, which is the root, so it must be turned away before the walk
    // starts.
    if (self.type != Type::Object || self.length == 0) return std::nullopt;
    const size_t keyLength = std::strlen(key);
    const char* bytes = m_doc->m_bytes.constData();
    // Steps key, then value (the key's next), then the following key (the value's next); a value
    // whose next is 0 ends the chain. Unescaped keys compare as raw bytes, escaped keys as decoded
    // text, and the first match wins.
    for (std::uint32_t k = self.begin;;) {
        const auto& keyNode = nodes[k];
        const std::uint32_t value = keyNode.next;
        if (keyNode.length == keyLength && !keyNode.escaped
            && std::memcmp(bytes + keyNode.begin, key, keyLength) == 0) {
            return JsonView(m_doc, value);
        }
        if (keyNode.escaped && JsonView(m_doc, k).text() == QString::fromUtf8(key)) return JsonView(m_doc, value);
        k = nodes[value].next;
        if (k == 0) return std::nullopt;
    }
}

std::size_t JsonView::size() const
{
    const auto& node = m_doc->m_nodes[m_node];
    return (node.type == Type::Array || node.type == Type::Object) ? node.length : 0;
}

JsonView::Iterator JsonView::begin() const
{
    const auto& node = m_doc->m_nodes[m_node];
    if (size() == 0) return end();
    const bool object = node.type == Type::Object;
    // For an object the walk starts at the first key's value, so iteration yields values only.
    return Iterator(m_doc, object ? m_doc->m_nodes[node.begin].next : node.begin, object);
}

// Index 0 can mark the end because the root is never a child or a sibling.
JsonView::Iterator JsonView::end() const { return Iterator(m_doc, 0, false); }

JsonView JsonView::Iterator::operator*() const { return JsonView(m_doc, m_node); }

JsonView::Iterator& JsonView::Iterator::operator++()
{
    const std::uint32_t next = m_doc->m_nodes[m_node].next;
    // In an object the sibling after a value is the next key; step over it.
    m_node = (m_objectValues && next != 0) ? m_doc->m_nodes[next].next : next;
    return *this;
}

} // namespace kelvora
