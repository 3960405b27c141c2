#include "standin/search_index.h"

#include "core/json_fields.h"
#include "standin/search_ranking.h"

#include <xapian.h>

#include <QFile>

#include <cmath>

namespace kelvora::standin {
namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// Boolean terms: the knowledge base, the document, one chunk.
std::string indexTerm(const QString& indexId) { return "XI" + utf8(indexId); }
std::string docTerm(const QString& indexId, const QString& docId) { return "XD" + utf8(indexId) + "/" + utf8(docId); }

// Weight of single ideographs against pairs: single characters match almost
// every chunk and only break ties.
constexpr double unigramWeight = 0.3;

// How many of Xapian's best chunks the second pass looks at.
constexpr int rerankDepth = 50;

// The distinct terms the indexer would make of the text. The term generator
// takes any text.
std::vector<std::string> termsOf(const QString& text)
{
    Xapian::Document scratch;
    Xapian::TermGenerator generator;
    generator.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
    generator.set_document(scratch);
    generator.index_text_without_positions(utf8(text));
    return {scratch.termlist_begin(), scratch.termlist_end()};
}

bool isSingleIdeograph(const std::string& term)
{
    const QString t = QString::fromStdString(term);
    return t.size() == 1 && t.at(0).script() == QChar::Script_Han;
}

} // namespace

SearchIndex::SearchIndex(const QString& path)
    : m_db(std::make_unique<Xapian::WritableDatabase>(QFile::encodeName(path).toStdString(), Xapian::DB_CREATE_OR_OPEN))
{
}

SearchIndex::~SearchIndex() = default;

void SearchIndex::replaceDocument(const QString& indexId, const QString& docId, const QList<Chunk>& chunks)
{
    std::lock_guard lock(m_mutex);
    const std::string doc = docTerm(indexId, docId);
    m_db->delete_document(doc);
    Xapian::TermGenerator generator;
    generator.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        Xapian::Document d;
        generator.set_document(d);
        generator.index_text_without_positions(utf8(chunks[i].text));
        d.add_boolean_term(indexTerm(indexId));
        d.add_boolean_term(doc);
        Json pages = Json::array();
        for (const int p : chunks[i].pages) pages.push_back(p);
        d.set_data(dumpJson(Json{{"doc_id", jsonText(docId)}, {"text", jsonText(chunks[i].text)}, {"pages", pages}})
                       .toStdString());
        m_db->add_document(d);
    }
    m_db->commit();
}

void SearchIndex::removeDocuments(const QString& indexId, const QStringList& docIds)
{
    std::lock_guard lock(m_mutex);
    for (const QString& docId : docIds) m_db->delete_document(docTerm(indexId, docId));
    m_db->commit();
}

QList<SearchIndex::Hit> SearchIndex::search(const QString& indexId, const QStringList& docIds, const QString& query,
                                            int limit, Ranking ranking) const
{
    if (limit <= 0) return {};
    // The question's terms as the indexer makes them, joined by OR: a
    // question shares only some of its pairs with the passage that answers
    // it. The terms come from the term generator rather than the query
    // parser, which refuses everyday text (Chinese between two Latin words)
    // and has no syntax a question needs.
    std::vector<Xapian::Query> pairs;
    std::vector<Xapian::Query> singles;
    for (const std::string& term : termsOf(query)) (isSingleIdeograph(term) ? singles : pairs).emplace_back(term);
    if (pairs.empty() && singles.empty()) return {};
    Xapian::Query text(Xapian::Query::OP_OR, pairs.begin(), pairs.end());
    if (!singles.empty()) {
        const Xapian::Query single(Xapian::Query::OP_SCALE_WEIGHT,
                                   Xapian::Query(Xapian::Query::OP_OR, singles.begin(), singles.end()), unigramWeight);
        text = pairs.empty() ? single : Xapian::Query(Xapian::Query::OP_OR, text, single);
    }
    Xapian::Query scope(indexTerm(indexId));
    if (!docIds.isEmpty()) {
        std::vector<Xapian::Query> docs;
        for (const QString& d : docIds) docs.emplace_back(docTerm(indexId, d));
        scope = Xapian::Query(Xapian::Query::OP_OR, docs.begin(), docs.end());
    }
    const Xapian::Query filtered(Xapian::Query::OP_FILTER, text, scope);

    std::lock_guard lock(m_mutex);
    Xapian::Enquire enquire(*m_db);
    enquire.set_query(filtered);
    const int wanted = ranking == Ranking::reranked ? std::max(limit, rerankDepth) : limit;
    const Xapian::MSet found = enquire.get_mset(0, static_cast<Xapian::doccount>(wanted));
    QList<RankedChunk> chunks;
    for (auto it = found.begin(); it != found.end(); ++it) {
        const Json data = parseJson(QByteArray::fromStdString(it.get_document().get_data()));
        RankedChunk chunk{requireText(data, "doc_id"), requireText(data, "text"), {}, it.get_weight()};
        for (const Json& p : requireArray(data, "pages")) chunk.pages.append(p.get<int>());
        chunks.append(chunk);
    }
    if (ranking == Ranking::reranked) {
        const double documents = std::max<double>(m_db->get_doccount(), 1);
        const auto rarity = [this, documents](const QString& term) {
            const Xapian::doccount holding = m_db->get_termfreq(utf8(term));
            return holding == 0 ? 0.0 : std::log(1.0 + documents / holding);
        };
        chunks = rerankChunks(query, chunks, rarity, limit);
    }
    QList<Hit> hits;
    for (const RankedChunk& c : chunks) hits.append(Hit{c.docId, c.text, c.pages, c.score});
    return hits;
}

int SearchIndex::chunkCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_db->get_doccount());
}

} // namespace kelvora::standin
