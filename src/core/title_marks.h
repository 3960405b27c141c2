#pragma once

#include <QString>

namespace kelvora {

// A title without one pair of title marks enclosing it whole: "《史记》" gives
// "史记". Titles are kept as the user or the file gave them, some with their
// marks, so whatever sets a title in marks strips them first and they never
// double. Marks that do not enclose the whole stay: "《论语》《孟子》",
// "《论语》译注". A pair with nothing inside stays as stored.
QString bareTitle(const QString& title);

// A title set in title marks for running text: "《史记》". Marks inside the
// title become single ones, as a title within a title is written: a stored
// "《论语》译注" shows as "《〈论语〉译注》".
QString titleInMarks(const QString& title);

} // namespace kelvora
