#pragma once

#include "storage/book.h"
#include "storage/quote_check.h"
#include "storage/turn.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kelvora {

// One answer to export: the turn, the query a follow-up was searched as
// (empty for a first question) and the checks of its quotes, one per block
// where known.
struct ExportedTurn {
    Turn turn;
    QString searchedAs;
    QList<QuoteCheck> checks;
};

// An answer, or a conversation (the first question and its follow-ups), made
// ready to leave the app: every block with its interpretation when the audit
// kept it, the passage verbatim, the book's title and the page as verified,
// then the reference list. It holds no path of the user's disk and nothing of
// the account: only texts of the answer and details of the books.
struct AnswerExport {
    struct Block {
        int number = 0;              // 1-based within its answer
        QString interpretation;      // empty when the quote stands in for it
        QString quote;               // as the export sets it: running text joined (quoteText)
        QString title;               // the work's title (its own from the details, else the shelf's)
        QString page;                // "第 77 页", "第 77 页（部分相符）" or "页码未核对"
        int reference = 0;           // the book's number in the reference list
        QString citation;            // its mark in the text: "[1]", or "[1]25" for a book cited more than once
    };
    struct Section {
        QString question;
        QString searchedAs;          // only for follow-ups
        bool followUp = false;       // a later question of the conversation
        QList<Block> blocks;
        QString note;
    };

    QList<Section> sections;
    QStringList references;          // "[1] …", in order of first citation

    // `turns` in the order asked; a book's title and details are taken from
    // `shelf` when it is still there (details edited since are used), else
    // from the turn's own copy.
    static AnswerExport build(const QList<ExportedTurn>& turns, const QList<Book>& shelf);

    QString markdown() const;
    // The same content for a QTextDocument (the PDF): every text escaped.
    QString html() const;
};

} // namespace kelvora
