// A retrieval answer and a model answer as any bytes: passages and blocks are
// taken only when they meet the rules, and nothing else happens.
#include "answering/evidence.h"
#include "core/errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Json value;
    try {
        value = parseJson(bytes);
    } catch (const FormatError&) {
        return 0;
    }
    // Every passage is tied to this one fixed book.
    const Book book{QStringLiteral("file_a"), QStringLiteral("论语"), QStringLiteral("/b/a.pdf")};
    QList<Source> passages;
    const Json nodes = value.is_object() && value.contains("nodes") ? value["nodes"] : Json::array();
    if (nodes.is_array()) {
        for (const Json& node : nodes) {
            // Ids count only accepted passages. If the first node is refused and the second
            // accepted, the second becomes S1.
            if (std::optional<Source> source = sourceFromNode(node, book, QStringLiteral("S%1").arg(passages.size() + 1))) {
                // An accepted passage whose text is blank or only spaces stops the run.
                if (source->text.trimmed().isEmpty()) std::abort();
                (void)evidenceExcerpts(source->text);
                passages.append(*source);
            }
        }
    }
    const Json blocks = value.is_object() && value.contains("blocks") ? value["blocks"] : Json::array();
    if (blocks.is_array()) {
        for (const Json& item : blocks) {
            // Blocks are checked against just the passages accepted above, so they may refer only
            // to those.
            if (std::optional<AnswerBlock> block = parseAnswerBlock(item, passages)) {
                (void)checkedBlock(*block, false);
            }
        }
    }
    return 0;
}
