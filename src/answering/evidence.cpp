/*
 * Turns knowledge-search nodes into passages of one book, cuts passage text into excerpts, and
 * checks model-written answer blocks against those passages. sourceFromNode builds the Source
 * list. parseAnswerBlock accepts a block only when its quote, once normalized, appears in the
 * normalized text of the passage it names. checkedBlock then applies the audit verdict to an
 * accepted block. The same minimum evidence length filters both excerpts and quotes.
 */
#include "answering/evidence.h"

#include "core/text_rules.h"

#include <cmath>

namespace kelvora {
namespace {

constexpr qsizetype excerptLength = 240;
// A sentence end is used as the cut only when the piece before it is at least this long; otherwise
// the hard 240-unit cut stands, so excerpts never shrink to a few characters.
constexpr qsizetype shortestCut = 60;
// Measured on the normalized form, so a quote of a few characters cannot pass as evidence just
// because it happens to occur in the passage.
constexpr qsizetype shortestEvidence = 6;

// Only the full-width 。！？ and line breaks end a sentence here; ASCII '.', '!' and '?' do not.
bool isSentenceEnd(QChar c)
{
    return c == u'。' || c == u'！' || c == u'？' || c == u'\n' || c == u'\r';
}

} // namespace

// The node must be an object whose metadata.doc_id string equals book.id. A node with
// whitespace-only text yields none, while a node with no usable page numbers still yields a
// passage with an empty page list.
std::optional<Source> sourceFromNode(const Json& node, const Book& book, const QString& id)
{
    if (!node.is_object()) return std::nullopt;
    const auto metadata = node.find("metadata");
    if (metadata == node.end() || !metadata->is_object()) return std::nullopt;
    const auto doc = metadata->find("doc_id");
    if (doc == metadata->end() || !doc->is_string() || fromJsonText(*doc) != book.id) return std::nullopt;

    QString text;
    const auto content = metadata->find("content");
    const auto nodeText = node.find("text");
    // metadata.content wins whenever it is present and not null, even if it is not a string;
    // node.text is only the fallback.
    if (content != metadata->end() && !content->is_null()) {
        text = jsonValueText(*content);
    } else if (nodeText != node.end() && !nodeText->is_null()) {
        text = jsonValueText(*nodeText);
    }
    if (text.trimmed().isEmpty()) return std::nullopt;

    QList<qint64> pages;
    const auto pageNumbers = metadata->find("page_number");
    if (pageNumbers != metadata->end() && pageNumbers->is_array()) {
        // A page beyond 2^53 is no page of any book (a double cannot even
        // name it exactly): skipped like any other malformed element, never
        // wrapped into a negative or arbitrary number.
        constexpr qint64 largestPage = qint64(1) << 53;
        for (const Json& page : *pageNumbers) {
            if (page.is_number_unsigned()) {
                const std::uint64_t value = page.get<std::uint64_t>();
                if (value <= static_cast<std::uint64_t>(largestPage)) pages.append(static_cast<qint64>(value));
            } else if (page.is_number_integer()) {
                const std::int64_t value = page.get<std::int64_t>();
                if (value >= -largestPage && value <= largestPage) pages.append(value);
            } else if (page.is_number_float()) {
                // Floats are truncated toward zero: 12.7 becomes page 12. Strings and other
                // non-numbers are skipped.
                const double value = std::trunc(page.get<double>());
                if (std::isfinite(value) && std::fabs(value) <= static_cast<double>(largestPage)) {
                    pages.append(static_cast<qint64>(value));
                }
            }
        }
    }
    return Source{id, text, book, pages};
}

// Example: 500 units with no sentence end give windows 0–240, 240–480 and 480–500. A 。 at index 99
// shortens the first window to 0–100 (99 ≥ 60). If the last 。 in that window sits at index 30, the
// backward scan stops there and the window stays 240 long. The final window is never searched.
QStringList evidenceExcerpts(const QString& text)
{
    QStringList kept;
    qsizetype position = 0;
    while (position < text.size()) {
        qsizetype end = std::min(position + excerptLength, text.size());
        if (end < text.size()) {
            for (qsizetype i = end - 1; i >= position; --i) {
                if (isSentenceEnd(text.at(i))) {
                    if (i - position >= shortestCut) end = i + 1;
                    break;
                }
            }
        }
        const QString piece = text.mid(position, end - position).trimmed();
        if (normalize(piece).size() >= shortestEvidence) kept.append(piece);
        // Advancing by the untrimmed end means no text is repeated or skipped, even when a piece
        // is dropped.
        position = end;
    }
    return kept;
}

std::optional<AnswerBlock> parseAnswerBlock(const Json& item, const QList<Source>& passages)
{
    if (!item.is_object()) return std::nullopt;
    const auto source = item.find("source");
    if (source == item.end() || !source->is_string()) return std::nullopt;
    const QString label = fromJsonText(*source);
    const Source* passage = nullptr;
    // When ids repeat, the first passage with a matching id is the one checked.
    for (const Source& candidate : passages) {
        if (candidate.id == label) {
            passage = &candidate;
            break;
        }
    }
    if (passage == nullptr) return std::nullopt;
    const auto quote = item.find("quote");
    const auto text = item.find("text");
    if (quote == item.end() || !quote->is_string() || text == item.end() || !text->is_string()) return std::nullopt;
    const QString quoted = normalize(fromJsonText(*quote));
    if (quoted.size() < shortestEvidence || !normalize(passage->text).contains(quoted)) return std::nullopt;
    // Keeps the quote as written, not its normalized form, and copies the passage into the block.
    return AnswerBlock{fromJsonText(*text), fromJsonText(*quote), *passage, false};
}

AnswerBlock checkedBlock(const AnswerBlock& block, bool supported)
{
    if (supported) return AnswerBlock{block.text, block.quote, block.source, false};
    // Unsupported: both text and quote become the quote, and the last field is set to true.
    return AnswerBlock{block.quote, block.quote, block.source, true};
}

} // namespace kelvora
