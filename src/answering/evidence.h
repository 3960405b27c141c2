#pragma once

#include "core/json_fields.h"
#include "storage/answer_block.h"
#include "storage/source.h"

#include <QStringList>

#include <optional>

namespace kelvora {

// A passage from one knowledge-search node of `book`, or none when the node
// belongs to another document or carries no text.
std::optional<Source> sourceFromNode(const Json& node, const Book& book, const QString& id);

// Cuts a passage into excerpts of at most 240 UTF-16 code units, ending at a
// sentence end when one lies 60 or more units into the window; pieces whose
// comparison form is shorter than 6 characters are dropped.
QStringList evidenceExcerpts(const QString& text);

// A model-written block whose `source` names a passage and whose `quote` is
// contained in it; none otherwise.
std::optional<AnswerBlock> parseAnswerBlock(const Json& item, const QList<Source>& passages);

// The audit's verdict applied: kept as written when supported, else the
// passage itself shown in place of the interpretation.
AnswerBlock checkedBlock(const AnswerBlock& block, bool supported);

} // namespace kelvora
