#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

namespace kelvora {

// Collects a book's pages and makes its index file (the layout is described
// in search_book_file.h).
class SearchBookBuilder {
public:
    SearchBookBuilder(const QString& key, const QString& signature);

    // The next page's joined text.
    void addPage(const QString& joinedText);
    // The whole file, in pieces to be written in order.
    QList<QByteArray> finish();

private:
    struct Posting {
        quint64 key;
        quint32 page;
        bool operator<(const Posting& other) const { return key != other.key ? key < other.key : page < other.page; }
    };

    QByteArray m_key;
    QByteArray m_signature;
    QByteArray m_texts;
    std::vector<quint32> m_pageEnds;
    std::vector<quint32> m_pageChecksums;
    std::vector<Posting> m_postings;
    std::vector<quint64> m_scratch;
};

} // namespace kelvora
