#include "standin/search_index.h"

#include "core/json_fields.h"

#include <xapian.h>

#include <QFile>

namespace kelvora::standin {
namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// Boolean terms: the knowledge base, the document, one chunk.
std::string indexTerm(const QString& indexId) { return "XI" + utf8(indexId); }
std::string docTerm(const QString& indexId, const QString& docId) { return "XD" + utf8(indexId) + "/" + utf8(docId); }

// Weight of single ideographs against pairs: single characters match almost
// every chunk and only break ties.
constexpr double unigramWeight = 0.3;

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
                                            int limit) const
{
    // The parser's n-grams, but joined by OR: a question shares only some of
    // its pairs with the passage that answers it.
    Xapian::QueryParser parser;
    const Xapian::Query parsed = parser.parse_query(utf8(query), Xapian::QueryParser::FLAG_CJK_NGRAM);
    std::vector<Xapian::Query> pairs;
    std::vector<Xapian::Query> singles;
    for (auto it = parsed.get_unique_terms_begin(); it != parsed.get_unique_terms_end(); ++it) {
        (isSingleIdeograph(*it) ? singles : pairs).emplace_back(*it);
    }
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
    const Xapian::MSet found = enquire.get_mset(0, static_cast<Xapian::doccount>(std::max(limit, 0)));
    QList<Hit> hits;
    for (auto it = found.begin(); it != found.end(); ++it) {
        const Json data = parseJson(QByteArray::fromStdString(it.get_document().get_data()));
        Hit hit{requireText(data, "doc_id"), requireText(data, "text"), {}, it.get_weight()};
        for (const Json& p : requireArray(data, "pages")) hit.pages.append(p.get<int>());
        hits.append(hit);
    }
    return hits;
}

int SearchIndex::chunkCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_db->get_doccount());
}

} // namespace kelvora::standin
