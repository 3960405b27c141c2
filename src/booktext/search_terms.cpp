#include "booktext/search_terms.h"

#include <QChar>

#include <algorithm>

namespace kelvora::searchTerms {
namespace {

// Letters, marks, digits and other numbers, and connectors such as '_':
// what a word is made of.
constexpr quint32 wordCategories = (1u << QChar::Letter_Uppercase) | (1u << QChar::Letter_Lowercase)
    | (1u << QChar::Letter_Titlecase) | (1u << QChar::Letter_Modifier) | (1u << QChar::Letter_Other)
    | (1u << QChar::Mark_NonSpacing) | (1u << QChar::Mark_SpacingCombining) | (1u << QChar::Mark_Enclosing)
    | (1u << QChar::Number_DecimalDigit) | (1u << QChar::Number_Letter) | (1u << QChar::Number_Other)
    | (1u << QChar::Punctuation_Connector);

// The scripts written without spaces between words: radicals, CJK symbols,
// kana, bopomofo, the ideographs and their extensions, Hangul syllables,
// compatibility and half-/full-width forms.
bool inCjkBlock(char32_t c)
{
    if (c < 0x2E80) return false;
    return c <= 0x2EFF || (c >= 0x2F00 && c <= 0x2FDF) || (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xA700 && c <= 0xA71F)
        || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
        || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x323AF);
}

enum class Kind { Other, Cjk, Word };

Kind kindOf(char32_t c)
{
    // The common ideographs first: nearly every character of a Chinese page.
    if (c >= 0x4E00 && c <= 0x9FFF) return QChar::category(c) == QChar::Letter_Other ? Kind::Cjk : Kind::Other;
    if (c < 0x80) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_') return Kind::Word;
        if (c >= u'A' && c <= u'Z') return Kind::Word;
        return Kind::Other;
    }
    if (((wordCategories >> QChar::category(c)) & 1u) == 0) return Kind::Other;
    return inCjkBlock(c) ? Kind::Cjk : Kind::Word;
}

// 64-bit FNV-1a over the code points, then a finaliser that spreads them.
quint64 wordHash(const char32_t* begin, const char32_t* end)
{
    quint64 h = 0xcbf29ce484222325ull;
    for (const char32_t* c = begin; c != end; ++c) {
        h ^= quint64(*c);
        h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return wordTag | (h >> 1);
}

// A bigram or trigram of a word, its code points packed as they are.
quint64 gramKey(const char32_t* begin, int length)
{
    quint64 key = gramTag | (length == 3 ? quint64(1) << 60 : 0);
    for (int i = 0; i < length; ++i) key |= quint64(begin[i] & 0xFFFFF) << (20 * (length - 1 - i));
    return key;
}

enum class TermsOf { Page, Query };

void collectTerms(const QString& comparableText, std::vector<quint64>& out, TermsOf side)
{
    const char16_t* text = reinterpret_cast<const char16_t*>(comparableText.constData());
    const qsizetype size = comparableText.size();
    char32_t previousCjk = 0;   // the CJK character just before, else 0
    std::vector<char32_t> word;
    const auto endWord = [&out, &word, side] {
        if (word.empty()) return;
        const int length = int(word.size());
        const char32_t* w = word.data();
        if (side == TermsOf::Page) {
            out.push_back(wordHash(w, w + length));
            for (int i = 0; i + 2 <= length; ++i) out.push_back(gramKey(w + i, 2));
            for (int i = 0; i + 3 <= length; ++i) out.push_back(gramKey(w + i, 3));
        } else if (length == 1) {
            out.push_back(wordHash(w, w + 1));
        } else if (length == 2) {
            out.push_back(gramKey(w, 2));
        } else {
            for (int i = 0; i + 3 <= length; ++i) out.push_back(gramKey(w + i, 3));
        }
        word.clear();
    };

    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = text[i];
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1])) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0;   // half a pair: a separator
        }
        switch (c == 0 ? Kind::Other : kindOf(c)) {
        case Kind::Cjk:
            endWord();
            out.push_back(quint64(c));
            if (previousCjk != 0) out.push_back(pairTag | (quint64(previousCjk) << 21) | quint64(c));
            previousCjk = c;
            break;
        case Kind::Word:
            previousCjk = 0;
            word.push_back(QChar::toLower(c));
            break;
        case Kind::Other:
            endWord();
            previousCjk = 0;
            break;
        }
    }
    endWord();
}

} // namespace

bool isWordCharacter(char32_t c) { return kindOf(c) == Kind::Word; }

void collect(const QString& comparableText, std::vector<quint64>& out) { collectTerms(comparableText, out, TermsOf::Page); }

std::vector<quint64> of(const QString& comparableText)
{
    std::vector<quint64> keys;
    collectTerms(comparableText, keys, TermsOf::Query);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

} // namespace kelvora::searchTerms
