#include "booktext/search_character_forms.h"

#include <Config.hpp>
#include <Conversion.hpp>
#include <ConversionChain.hpp>
#include <Converter.hpp>
#include <Dict.hpp>
#include <DictEntry.hpp>
#include <DictGroup.hpp>
#include <Lexicon.hpp>
// OpenCC's headers define a bare VERSION when none is; it must not reach
// the files compiled after this one in the same batch.
#undef VERSION

#include <QChar>
#include <QHash>
#include <QList>
#include <QStringView>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::searchForms {
namespace {

opencc::ConverterPtr openTraditionalToSimplified()
{
    try {
        opencc::Config config;
        return config.NewFromFile("t2s.json");
    } catch (...) {
        return nullptr;   // no data installed: nothing is folded
    }
}

// Each thread converts with its own converter: OpenCC promises nothing about
// sharing one.
const opencc::Converter* threadConverter()
{
    thread_local const opencc::ConverterPtr converter = openTraditionalToSimplified();
    return converter.get();
}

// What the conversion can do, read once from its dictionaries: which UTF-16
// units it may change (those of a key's characters that its value replaces;
// the high half for a character beyond the basic plane), which of them it
// changes wherever they stand (a character's own entry), the phrases that
// change the others (乾 only in 乾燥, not in 乾隆), and the simplified form
// of each single character that keeps one unit.
struct FormTables {
    std::vector<bool> changeable = std::vector<bool>(0x10000, false);
    std::vector<bool> alone = std::vector<bool>(0x10000, false);
    QHash<char16_t, QList<std::pair<QString, qsizetype>>> phrases;   // unit → phrase key, the unit's offset in it
    std::vector<char16_t> single = std::vector<char16_t>(0x10000, 0);
};

char16_t firstUnit(char32_t c) { return QChar::requiresSurrogates(c) ? QChar::highSurrogate(c) : char16_t(c); }

void addDictionary(FormTables& tables, const opencc::DictPtr& dict)
{
    if (const auto group = std::dynamic_pointer_cast<opencc::DictGroup>(dict)) {
        for (const opencc::DictPtr& member : group->GetDicts()) addDictionary(tables, member);
        return;
    }
    const opencc::LexiconPtr lexicon = dict->GetLexicon();
    for (const std::unique_ptr<opencc::DictEntry>& entry : *lexicon) {
        const QString key = QString::fromStdString(entry->Key());
        const QString value = QString::fromStdString(entry->GetDefault());
        if (key == value) continue;
        // Compared character by character: a phrase may change its length
        // in units (二噁英 → 二𫫇英) without touching 二.
        const QList<uint> from = key.toUcs4();
        const QList<uint> to = value.toUcs4();
        qsizetype unitAt = 0;
        for (qsizetype i = 0; i < from.size(); ++i) {
            const char32_t c = from[i];
            if (from.size() != to.size() || from[i] != to[i]) {
                const char16_t unit = firstUnit(c);
                tables.changeable[unit] = true;
                if (from.size() == 1) {
                    tables.alone[unit] = true;
                } else {
                    tables.phrases[unit].append({key, unitAt});
                }
            }
            unitAt += QChar::requiresSurrogates(c) ? 2 : 1;
        }
        if (key.size() == 1 && value.size() == 1 && !value.at(0).isSurrogate()) tables.single[key.at(0).unicode()] = value.at(0).unicode();
    }
}

FormTables readFormTables()
{
    FormTables tables;
    const opencc::Converter* converter = threadConverter();
    if (!converter) return tables;
    try {
        for (const opencc::ConversionPtr& conversion : converter->GetConversionChain()->GetConversions()) {
            addDictionary(tables, conversion->GetDict());
        }
    } catch (...) {
        return FormTables{};
    }
    // Units a character's own entry changes need no phrase to tell.
    for (auto it = tables.phrases.begin(); it != tables.phrases.end();) {
        it = tables.alone[it.key()] ? tables.phrases.erase(it) : std::next(it);
    }
    return tables;
}

const FormTables& formTables()
{
    static const FormTables tables = readFormTables();
    return tables;
}

// One character at a time, from the single characters' table: for the rare
// text whose phrase conversion would move characters.
QString byCharacter(const QString& text, const FormTables& tables)
{
    QString out = text;
    for (QChar& c : out) {
        if (const char16_t to = tables.single[c.unicode()]) c = QChar(to);
    }
    return out;
}

} // namespace

bool mayChange(const QString& text)
{
    const FormTables& tables = formTables();
    const QStringView view(text);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (!tables.changeable[u]) continue;
        if (tables.alone[u]) return true;
        // Changed only inside a phrase: does one stand here?
        for (const auto& [phrase, offset] : tables.phrases.value(u)) {
            const qsizetype start = i - offset;
            if (start >= 0 && start + phrase.size() <= text.size() && view.mid(start, phrase.size()) == phrase) return true;
        }
    }
    return false;
}

QString simplifiedCharacters(const QString& text) { return byCharacter(text, formTables()); }

QString simplified(const QString& text)
{
    if (!mayChange(text)) return text;
    const FormTables& tables = formTables();
    const opencc::Converter* converter = threadConverter();
    if (!converter) return text;
    QString converted;
    try {
        converted = QString::fromStdString(converter->Convert(text.toStdString()));
    } catch (...) {
        return byCharacter(text, tables);
    }
    if (converted.size() != text.size()) return byCharacter(text, tables);
    // Equal lengths: accepted unit by unit only where the text could change.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar from = text.at(i);
        const QChar to = converted.at(i);
        if (from != to && (!tables.changeable[from.unicode()] || from.isSurrogate() || to.isSurrogate())) {
            return byCharacter(text, tables);
        }
    }
    return converted;
}

} // namespace kelvora::searchForms
