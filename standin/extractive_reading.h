#pragma once

#include <QString>

namespace kelvora::standin {

// The stand-in model's honest reading of a passage: it does not interpret,
// it points at the sentence or two of the passage that best match the
// question, quoted exactly and marked as taken from the passage, e.g.
// "原文要点：默认情况下，它不删除目录。". Two sentences that do not follow each
// other are joined by "……", and so is a sentence cut to fit the length.
// Line breaks inside a sentence (a page's line ends) are joined: between two
// ideographs they vanish, elsewhere they become one space.
inline const QString readingMarker = QStringLiteral("原文要点：");
inline const QString readingGap = QStringLiteral("……");

// The longest reading, marker included, in UTF-16 code units: the answer
// format allows 100 characters.
constexpr qsizetype longestReading = 100;

// How well a passage answers a question, from 0 (nothing of it) to about 1:
// the share of the question's weight it holds overall and within a short
// stretch, discounted for navigation.
double passageMatch(const QString& question, const QString& passage);

// Whether the passage holds enough of the question to be cited at all: at
// least two of its pairs and words (all of them when it has fewer).
bool passageAnswers(const QString& question, const QString& passage);

// The reading of the passage for the question; empty when no sentence holds
// any of the question's words.
QString extractiveReading(const QString& question, const QString& passage);

// The audit of a reading: true exactly when it carries the marker and every
// piece after it stands in the passage as it is (white space aside, which a
// page's layout puts in). Anything else, an interpretation in other words
// included, is not supported by this reader.
bool isVerbatimReading(const QString& interpretation, const QString& passage);

} // namespace kelvora::standin
