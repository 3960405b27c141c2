#pragma once

#include "standin/chunker.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace Xapian {
class WritableDatabase;
} // namespace Xapian

namespace kelvora::standin {

// The knowledge search: a Xapian database in the data folder holding one
// document per chunk, tagged with its knowledge base and document id. Text
// is tokenised with Xapian's CJK n-grams (single ideographs and pairs), so
// Chinese needs no word segmentation. A query matches any of its n-grams and
// chunks rank by BM25, pairs weighing more than single ideographs; no
// positions are kept, as nothing searches phrases. Safe to use from several
// threads.
class SearchIndex {
public:
    struct Hit {
        QString docId;
        QString text;
        QList<int> pages;
        double score = 0;
    };

    explicit SearchIndex(const QString& path);
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Replaces whatever the index held for the document with these chunks
    // and commits, so a job run again after a restart leaves no duplicates.
    void replaceDocument(const QString& indexId, const QString& docId, const QList<Chunk>& chunks);
    void removeDocuments(const QString& indexId, const QStringList& docIds);

    enum class Ranking {
        bm25,       // Xapian's order alone (for comparison)
        reranked,   // Xapian's best chunks ranked again: the knowledge search
    };

    // The best `limit` chunks of the knowledge base for the query, limited
    // to `docIds` unless it is empty, best first. No query text fails.
    QList<Hit> search(const QString& indexId, const QStringList& docIds, const QString& query, int limit,
                      Ranking ranking = Ranking::reranked) const;

    int chunkCount() const;

private:
    std::unique_ptr<Xapian::WritableDatabase> m_db;
    mutable std::mutex m_mutex;
};

} // namespace kelvora::standin
