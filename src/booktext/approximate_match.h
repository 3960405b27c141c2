#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace kelvora {

// A quote looked for in page texts that local recognition made, where a
// character in a hundred or so comes out wrong (己 for 已, 末 for 未),
// goes missing or is added. Everything in comparison form (normalize).
//
// The quote stands on a page when some run of the page's text is at most
// `limit()` edits (a character missing, wrong or extra) away from it: one in
// ten of its characters, rounded down, so a quote under ten characters
// must stand there exactly.
//
// Many pages are sorted out cheaply first: an edit spoils at most two of
// the quote's pairs of neighbouring characters, so a page holding too few
// of them cannot be close enough (`fewestEdits`), and the pages that hold
// the most are searched first. The search itself is Ukkonen's cut-off form
// of the semi-global edit distance: a column of the table is worked out
// only as far down as its values can still end within the limit, which
// takes about limit × page length steps instead of quote × page length.
class ApproximateQuote {
public:
    explicit ApproximateQuote(QString quote);

    const QString& text() const { return m_quote; }
    // The edits allowed: a tenth of the quote's length, rounded down.
    int limit() const { return m_limit; }
    // Whether any edit is allowed at all (the quote is ten characters or more).
    bool tolerant() const { return m_limit > 0; }

    // How many of the quote's pairs of neighbouring characters (counted at
    // each position, so a pair twice in the quote counts twice) `text` holds.
    int pairsIn(QStringView text) const;
    // The fewest edits any run of a text holding `pairs` of them can be away.
    int fewestEdits(int pairs) const;
    // The fewest edits between the quote and a run of `text`, when at most `limit`.
    std::optional<int> editsIn(QStringView text, int limit) const;

private:
    QString m_quote;
    int m_limit = 0;
    QHash<quint32, int> m_pairIndex;   // distinct pair → its index
    QList<int> m_pairAt;               // index of the pair starting at each position
};

// The edits allowed for a quote of `length` characters in comparison form.
int allowedEdits(qsizetype length);

// Latin words set in a Chinese book (names, commands, logos such as the
// raised and lowered letters of "LaTeX") are where the recognition of a
// Chinese page goes most wrong: "LaTeX" comes back as "BT RX" or "IAIFX".
// In the close comparison a run of Latin letters and digits therefore
// counts as one character, whatever it was read as; Chinese text is
// compared character by character as before.
//
// `text` with each run of Latin letters and digits as one mark; `positions`,
// when given, receives where in `text` each character of the result starts.
QString foldLatinRuns(const QString& text, QList<qsizetype>* positions = nullptr);

// The quote as the close comparison takes it: its Latin runs folded when at
// least ten of its characters and two thirds of them are not Latin (a quote
// mostly of Latin letters would be reduced to a few marks any Latin text
// matches), and whether they were; the pages it is compared with are then
// folded likewise.
struct ComparedQuote {
    QString text;
    bool folded = false;
};
ComparedQuote comparedQuote(const QString& normalizedQuote);

} // namespace kelvora
