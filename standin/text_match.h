#pragma once

#include <QList>
#include <QString>

namespace kelvora::standin {

// How a question's words meet a piece of text, for the knowledge search's
// re-ranking and the stand-in model's choice of passages and sentences. It
// works on the text alone, whatever extracted it.

// A word of a question: a pair of ideographs, a single ideograph, or a run
// of ASCII letters and digits (lower case).
struct QueryTerm {
    QString text;
    bool single = false;    // one ideograph: matches almost everything
    double weight = 1.0;
    bool content = false;   // a pair or word that is not an interrogative
};

// The distinct terms of a text in the order they first appear, weighed
// 1 for pairs and words, `singleWeight` for single ideographs, and a tenth
// for the interrogative words of a question ("什么", "如何", …), which say
// nothing about its subject.
QList<QueryTerm> queryTerms(const QString& text, double singleWeight = 0.25);

// The text in the form terms are looked for in: lower case, the line breaks
// and spaces between two ideographs (a PDF's line ends) dropped, every other
// run of white space one space.
QString foldForMatch(const QString& text);

// What a piece of (folded) text holds of the terms.
struct MatchProfile {
    double matched = 0;        // total weight of the distinct terms found
    double contentMatched = 0; // the same, content terms only
    double window = 0;         // the best weight found within `windowChars`
    qsizetype windowStart = 0; // where that window lies in the folded text
    qsizetype windowEnd = 0;
};
MatchProfile matchProfile(const QString& folded, const QList<QueryTerm>& terms, qsizetype windowChars);

// The total weight of the terms, and of their content terms only.
double totalWeight(const QList<QueryTerm>& terms);
double contentWeight(const QList<QueryTerm>& terms);

// How much of a text is navigation rather than prose, from 0 to 1: lines of
// a table of contents or an index (dot leaders, a trailing page number),
// runs of bare numbers and many short lines such as running heads.
double navigationShare(const QString& text);
// Whether one line reads as a line of a table of contents or an index.
bool isNavigationLine(const QString& line);

} // namespace kelvora::standin
